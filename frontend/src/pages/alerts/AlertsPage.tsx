// Alerts: videos that met a trend rule, with their Telegram state.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Button, Group, Select, Switch, Table, Text } from '@mantine/core';
import { IconChartLine, IconChecks, IconEye, IconEyeOff, IconPlayerPlay, IconSend } from '@tabler/icons-react';
import { api, list } from '../../api/client';
import { useEvents } from '../../api/events';
import type { Alert, AlertFilter } from '../../api/types';
import { PageHeader } from '../../shared/PageHeader';
import { SkeletonRows } from '../../shared/Skeletons';
import { useGrowthDrawer } from '../../shared/growth/useGrowthDrawer';
import { LikeRateCell } from '../../shared/cells';
import { age, badgeColour, compact, dateTime, number, relative } from '../../shared/format';
import { ExtLink, safeWebLink } from '../../shared/links';
import { failNotice, notice } from '../../shared/notices';
import { HoverTip } from '../../shared/HoverTip';
import { RowActionIcon, RowBadge, RowGroup, RowText, Td, Tr } from '../../shared/rowCells';
import { textWidth, useFontsLoaded } from '../../shared/textWidth';
import { RowsAbove, RowsBelow, useWindowedRows } from '../../shared/WindowedRows';
import { useShell } from '../../shared/shell';
import { intParam, useRouteParams } from '../../shared/route';
import { formatSort, nextSort, parseSort, sortRows } from '../../shared/sort';
import { SortTh } from '../../shared/SortTh';
import {
  PERIODS, VIDEO_COLUMN_MIN, alertColumnWidths, alertRateKind, ruleBadgeText, runRulesText, telegramBadge, telegramSetup, viewGainText,
} from './logic';
import type { TelegramSetup } from './logic';

const COLS = 10;
const NONE: Alert[] = [];

function Cover({ url }: { url: string }) {
  const src = safeWebLink(url);
  return src ? (
    <img className="vm-thumb" src={src} width={44} height={60} alt="" loading="lazy" referrerPolicy="no-referrer" />
  ) : (
    <span className="vm-thumb" style={{ width: 44, height: 60, display: 'block' }} />
  );
}

// Memoised with stable callbacks: the page re-renders whenever the shell's
// status or scan progress changes, and 300 rows each time kept the page busy
// for hundreds of milliseconds.
const Row = memo(function Row({ a, setup, index, measure, busy, onResend, onSeen, onChart }: {
  a: Alert;
  setup: TelegramSetup | null;
  index: number;
  measure: (el: Element | null) => void;
  busy: boolean;
  onResend: (a: Alert) => void;
  onSeen: (a: Alert) => void;
  onChart: (videoId: number) => void;
}) {
  const v = a.video ?? ({} as Alert['video']);
  const tg = telegramBadge(a, setup);
  const gain = viewGainText(a.view_gain, a.view_gain_hours);
  const seenTip = a.seen ? 'Đánh dấu chưa xem' : 'Đánh dấu đã xem';
  return (
    <Tr
      ref={measure}
      data-index={index}
      hover
      style={{ fontWeight: a.seen ? undefined : 600 }}
      data-testid="alert-row"
      data-seen={a.seen ? 'true' : 'false'}
    >
      <Td style={{ whiteSpace: 'nowrap' }}>
        <HoverTip label={dateTime(a.triggered_at)}>
          <span tabIndex={0}>{relative(a.triggered_at)}</span>
        </HoverTip>
      </Td>
      <Td>
        <Cover url={v.thumb_url} />
      </Td>
      <Td style={{ maxWidth: 340 }}>
        <ExtLink href={v.url} className="vm-link vm-clamp2">
          {v.caption || '(không có caption)'}
        </ExtLink>
        <RowText size="xs" c="var(--vm-mut)" fw={400} mt={2} className="vm-clamp2">
          @{v.channel_handle} · {v.duration}s{v.hook_status === 'ok' ? ` · hook: ${v.hook_text}` : ''}
        </RowText>
      </Td>
      <Td>
        <HoverTip label={a.rule_desc || a.rule_name} multiline maw={360}>
          <RowBadge color={badgeColour(a.rule_name)} variant="light" size="sm" tabIndex={0} style={{ textTransform: 'none', minWidth: 'max-content' }}>
            {ruleBadgeText(a.rule_name, a.fire_count)}
          </RowBadge>
        </HoverTip>
      </Td>
      <Td style={{ textAlign: 'right', whiteSpace: 'nowrap' }}>
        <RowText span fw={600} size="sm">
          {number(a.views)}
        </RowText>
        {gain && (
          <RowText size="xs" c="var(--mantine-primary-color-filled)">
            {gain}
          </RowText>
        )}
      </Td>
      <Td style={{ textAlign: 'right' }}>{compact(a.likes)}</Td>
      <Td style={{ textAlign: 'right' }}>
        <LikeRateCell velocity={a.velocity} kind={alertRateKind(a.velocity, v.velocity_kind)} />
      </Td>
      <Td style={{ whiteSpace: 'nowrap' }}>{age(a.age_hours)}</Td>
      <Td>
        <RowGroup gap={4}>
          <HoverTip label={tg.tooltip} multiline maw={360}>
            <RowBadge color={tg.color} variant="light" size="sm" tabIndex={0} style={{ textTransform: 'none', minWidth: 'max-content' }} data-testid="tg-badge">
              {tg.label}
            </RowBadge>
          </HoverTip>
          {tg.resend && (
            <HoverTip label="Gửi lại Telegram">
              <RowActionIcon size="sm" variant="subtle" aria-label="Gửi lại Telegram" disabled={busy} onClick={() => onResend(a)}>
                <IconSend size={14} />
              </RowActionIcon>
            </HoverTip>
          )}
        </RowGroup>
      </Td>
      <Td>
        <RowGroup gap={4}>
          <HoverTip label={seenTip}>
            <RowActionIcon size="sm" variant="light" color={a.seen ? 'gray' : undefined} aria-label={seenTip} onClick={() => onSeen(a)}>
              {a.seen ? <IconEyeOff size={14} /> : <IconEye size={14} />}
            </RowActionIcon>
          </HoverTip>
          {a.video && (
            <HoverTip label="Xem biểu đồ tăng trưởng">
              <RowActionIcon size="sm" variant="subtle" aria-label="Xem biểu đồ tăng trưởng" onClick={() => onChart(a.video.id)}>
                <IconChartLine size={14} />
              </RowActionIcon>
            </HoverTip>
          )}
        </RowGroup>
      </Td>
    </Tr>
  );
});

function alertSortValue(a: Alert, key: string): number | string | null {
  switch (key) {
    case 'at': return Date.parse(a.triggered_at);
    case 'rule': return a.rule_name;
    case 'views': return a.views;
    case 'likes': return a.likes;
    case 'rate': return a.velocity;
    case 'age': return a.age_hours;
    default: return null;
  }
}

export default function AlertsPage() {
  const { reloadUnseen } = useShell();
  // The filters and the order live in the address.
  const [params, setParams] = useRouteParams();
  const filter = useMemo<AlertFilter>(
    () => ({ unseen_only: params.unseen === '1', days: intParam(params, 'days', 7), limit: 300 }),
    [params],
  );
  const sort = useMemo(() => parseSort(params.sort), [params]);
  const [alerts, setAlerts] = useState<Alert[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [openChart, growthDrawer] = useGrowthDrawer();
  const filterRef = useRef(filter);
  filterRef.current = filter;
  const seq = useRef(0);

  const load = useCallback(() => {
    const mine = ++seq.current;
    api.GetAlerts(filterRef.current).then(
      (xs) => {
        if (mine === seq.current) setAlerts(list(xs));
      },
      (e) => failNotice('Không tải được cảnh báo', e),
    );
  }, []);
  useEffect(load, [filter, load]);
  useEvents(['alert:new', 'alerts:changed'], load);
  // Where a pending alert stands depends on the Telegram settings; read
  // with every load, since they change on another page.
  const [setup, setSetup] = useState<TelegramSetup | null>(null);
  const loadSetup = useCallback(() => {
    api.GetSettings().then((s) => {
      const next = telegramSetup(s);
      // The same setup keeps its identity: the rows are memoised on it.
      setSetup((old) => (old && old.configured === next.configured && old.reportAt === next.reportAt ? old : next));
    }, () => undefined);
  }, []);
  useEffect(loadSetup, [loadSetup]);
  useEvents(['alert:new', 'alerts:changed'], loadSetup);
  // The alerts whose message is on its way, as the sends start and end.
  useEvents(['alerts:sending'], (payload) => {
    const ids = new Set(Array.isArray(payload) ? payload.map(Number) : []);
    setAlerts((xs) =>
      xs === null ? xs : xs.map((x) => (Boolean(x.telegram_sending) === ids.has(x.id) ? x : { ...x, telegram_sending: ids.has(x.id) })),
    );
  });

  const markAll = () =>
    api.MarkAllAlertsSeen().catch(() => undefined).finally(() => {
      load();
      reloadUnseen();
    });

  const runRules = () => {
    setBusy(true);
    api.RunRulesNow().then(
      (n) => notice('Đã chạy luật trên mọi kênh', runRulesText(Number(n) || 0)),
      (e) => failNotice('Lỗi', e),
    ).finally(() => {
      setBusy(false);
      load();
      reloadUnseen();
    });
  };

  const resend = useCallback((a: Alert) => {
    setBusy(true);
    api.ResendTelegram(a.id).then(
      () => notice('Đã gửi lại Telegram', `@${a.video?.channel_handle ?? ''}`),
      (e) => failNotice('Gửi lại thất bại', e),
    ).finally(() => {
      setBusy(false);
      load();
    });
  }, [load]);

  const toggleSeen = useCallback((a: Alert) => {
    const seen = !a.seen;
    api.MarkAlertSeen(a.id, seen).then(
      () => {
        setAlerts((xs) => (xs ?? []).map((x) => (x.id === a.id ? { ...x, seen } : x)));
        reloadUnseen();
      },
      (e) => failNotice('Lỗi', e),
    );
  }, [reloadUnseen]);

  // Only the rows in and near the view are rendered (a few hundred alerts
  // took most of a second to lay out), in columns sized once for all of
  // them.
  const table = useRef<HTMLTableElement>(null);
  const shown = useMemo(() => sortRows(alerts ?? NONE, sort, alertSortValue), [alerts, sort]);
  const sortProps = { sort, onSort: (key: string) => setParams({ sort: formatSort(nextSort(sort, key)) }) };
  const keyOf = useCallback((i: number) => shown[i].id, [shown]);
  const rows = useWindowedRows({ count: shown.length, estimate: 92, keyOf, table });
  // Without rows (loading, none) the columns size to the headers as before.
  // Measured again once the web fonts are in: a fallback font's widths
  // would leave badges too wide or too narrow for their columns.
  const fontsLoaded = useFontsLoaded();
  const cols = useMemo(
    () => (shown.length > 0 ? alertColumnWidths(shown, textWidth, undefined, setup) : null),
    [shown, setup, fontsLoaded],
  );
  const tableMin = cols ? Object.values(cols).reduce((sum, w) => sum + w, VIDEO_COLUMN_MIN) : 900;

  return (
    <>
      <PageHeader
        title="Cảnh báo trending"
        subtitle="Video trúng luật — mỗi video báo 1 lần, nổ thêm thì ×2, ×3…"
        actions={
          <>
            <Button variant="default" size="xs" leftSection={<IconChecks size={15} />} onClick={() => void markAll()}>
              Đánh dấu tất cả đã xem
            </Button>
            <Button size="xs" leftSection={<IconPlayerPlay size={15} />} loading={busy} onClick={runRules}>
              Chạy luật ngay
            </Button>
          </>
        }
      />
      <Group gap="md" mb="md" wrap="wrap">
        <Switch
          label="Chỉ chưa xem"
          checked={filter.unseen_only}
          onChange={(e) => {
            const unseen_only = e.currentTarget.checked;
            setParams({ unseen: unseen_only ? '1' : '' });
          }}
        />
        <Select
          w={150}
          aria-label="Khoảng thời gian"
          value={String(filter.days)}
          onChange={(v) => setParams({ days: v && v !== '7' ? v : '' })}
          data={PERIODS}
          allowDeselect={false}
        />
      </Group>
      <div className="vm-table" style={{ overflowX: 'auto' }}>
        <Table ref={table} highlightOnHover verticalSpacing={6} layout={cols ? 'fixed' : undefined} miw={tableMin}>
          <Table.Thead>
            <Table.Tr>
              <SortTh w={cols?.at} sortKey="at" {...sortProps}>Lúc</SortTh>
              <Table.Th w={cols?.cover ?? 60} />
              <Table.Th>Video</Table.Th>
              <SortTh w={cols?.rule} sortKey="rule" {...sortProps}>Luật</SortTh>
              <SortTh w={cols?.views} sortKey="views" right {...sortProps}>View</SortTh>
              <SortTh w={cols?.likes} sortKey="likes" right {...sortProps}>Tim</SortTh>
              <SortTh w={cols?.rate} sortKey="rate" right {...sortProps}>Tim/giờ</SortTh>
              <SortTh w={cols?.age} sortKey="age" {...sortProps}>Tuổi</SortTh>
              <Table.Th w={cols?.telegram}>Telegram</Table.Th>
              <Table.Th w={cols?.actions ?? 44} />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {alerts === null ? (
              <SkeletonRows rows={8} cols={COLS} />
            ) : alerts.length === 0 ? (
              <Table.Tr>
                <Table.Td colSpan={COLS}>
                  <Text size="sm" c="var(--vm-mut)" ta="center" py="md">
                    Chưa có cảnh báo nào trong khoảng này.
                  </Text>
                </Table.Td>
              </Table.Tr>
            ) : (
              <>
                <RowsAbove height={rows.before} cols={COLS} first={rows.items[0]?.index ?? 0} />
                {rows.items.map(({ index }) => {
                  const a = shown[index];
                  return (
                    <Row key={a.id} a={a} setup={setup} index={index} measure={rows.measure} busy={busy} onResend={resend} onSeen={toggleSeen} onChart={openChart} />
                  );
                })}
                <RowsBelow height={rows.after} cols={COLS} />
              </>
            )}
          </Table.Tbody>
        </Table>
      </div>
      {growthDrawer}
    </>
  );
}
