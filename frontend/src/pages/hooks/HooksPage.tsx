// Extracted hooks: statistics per pattern, filters, the table and exports.
import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { Anchor, Badge, Button, Group, Select, SimpleGrid, Switch, Table, Text } from '@mantine/core';
import { IconFileTypeCsv, IconFishHook, IconMarkdown, IconRefresh } from '@tabler/icons-react';
import { api, list } from '../../api/client';
import { useEvents } from '../../api/events';
import type { Channel, HookFilter, HookStat, Video } from '../../api/types';
import { ExportedPath } from '../../shared/ExportedPath';
import { PageHeader } from '../../shared/PageHeader';
import { SkeletonCard, SkeletonRows } from '../../shared/Skeletons';
import { compact, dateTime, number, relative } from '../../shared/format';
import { ExtLink, safeWebLink } from '../../shared/links';
import { failNotice, notice } from '../../shared/notices';
import { HoverTip } from '../../shared/HoverTip';
import { RowBadge, RowText, Td, Tr } from '../../shared/rowCells';
import { RowsAbove, RowsBelow, useWindowedRows } from '../../shared/WindowedRows';
import { useShell } from '../../shared/shell';
import { missingSpeechTools, patternLabel, patternOptions, sourceLabel, statLine } from './logic';

const START: HookFilter = { channel_id: 0, label: '', days: 0, only_trending: false, limit: 300 };
const COLS = 7;
const NONE: Video[] = [];

function StatCard({ s }: { s: HookStat }) {
  return (
    <div className="vm-panel" style={{ padding: 14 }} data-testid="hook-stat">
      <Group justify="space-between" wrap="nowrap" gap="xs">
        <Badge color="grape" variant="light" style={{ textTransform: 'none' }}>
          {patternLabel(s.label)}
        </Badge>
        <Text fw={700} size="sm">
          {number(s.count)} video
        </Text>
      </Group>
      <Text size="xs" c="var(--vm-mut)" mt={8}>
        {statLine(s)}
      </Text>
      {s.example && (
        <Text size="sm" fs="italic" mt={6} c="var(--vm-txt2)" className="vm-clamp2">
          “{s.example}”
        </Text>
      )}
    </div>
  );
}

// The fix of a failure for want of whisper-cli: its path in the settings.
// Its own component, so that only it follows the shell's state and the
// memoised rows do not.
function SpeechToolsLink() {
  const { go } = useShell();
  return (
    <RowText size="xs" mt={2}>
      <Anchor component="button" type="button" size="xs" onClick={() => go('settings')} data-testid="whisper-fix">
        Thiếu whisper-cli: chỉ đường dẫn trong Cài đặt → Công cụ
      </Anchor>
    </RowText>
  );
}

function HookCell({ v }: { v: Video }) {
  return (
    <>
      {v.hook_status === 'ok' ? (
        <RowText size="sm">“{v.hook_text}”</RowText>
      ) : v.hook_status === 'music' ? (
        <RowText size="sm" c="var(--vm-mut)">
          (video không có lời)
        </RowText>
      ) : (
        <>
          <HoverTip label={v.hook_text || 'lỗi bóc hook'} multiline maw={380}>
            <RowText span size="sm" c="var(--vm-r)" tabIndex={0}>
              lỗi bóc hook
            </RowText>
          </HoverTip>
          {missingSpeechTools(v.hook_text) && <SpeechToolsLink />}
        </>
      )}
      {v.hook_source && (
        <RowText size="xs" c="var(--vm-mut)" mt={2}>
          nguồn: {sourceLabel(v.hook_source)}
        </RowText>
      )}
    </>
  );
}

// Memoised: the page re-renders whenever the shell's status changes, and
// 300 rows each time kept it busy for hundreds of milliseconds.
const HookRow = memo(function HookRow({ v, index, measure }: { v: Video; index: number; measure: (el: Element | null) => void }) {
  const cover = safeWebLink(v.thumb_url);
  return (
    <Tr ref={measure} data-index={index} striped hover data-testid="hook-row">
      <Td>
        {cover ? (
          <img className="vm-thumb" src={cover} width={44} height={60} alt="" loading="lazy" referrerPolicy="no-referrer" />
        ) : (
          <span className="vm-thumb" style={{ width: 44, height: 60, display: 'block' }} />
        )}
      </Td>
      <Td>
        <ExtLink href={v.url} className="vm-link vm-clamp2">
          {v.caption || '(không có caption)'}
        </ExtLink>
        <RowText size="xs" c="var(--vm-mut)" mt={2}>
          @{v.channel_handle} · {relative(v.posted_at)}
        </RowText>
      </Td>
      <Td>
        <HookCell v={v} />
      </Td>
      <Td>
        {v.hook_status === 'ok' && (
          <RowBadge className="vm-badge-wrap" color="grape" variant="light" size="sm" style={{ textTransform: 'none', maxWidth: '100%' }}>
            {patternLabel(v.hook_label)}
          </RowBadge>
        )}
      </Td>
      <Td style={{ textAlign: 'right' }}>{compact(v.views)}</Td>
      <Td style={{ textAlign: 'right' }}>{number(v.likes)}</Td>
      <Td>
        <HoverTip label={dateTime(v.hook_at)}>
          <span tabIndex={0}>{relative(v.hook_at)}</span>
        </HoverTip>
      </Td>
    </Tr>
  );
});

export default function HooksPage() {
  const inWindow = useShell().status?.window ?? false;
  const [filter, setFilter] = useState<HookFilter>(START);
  const [hooks, setHooks] = useState<Video[] | null>(null);
  const [stats, setStats] = useState<HookStat[] | null>(null);
  const [channels, setChannels] = useState<Channel[]>([]);
  const [busy, setBusy] = useState(false);
  const [exported, setExported] = useState<string | null>(null);
  const filterRef = useRef(filter);
  filterRef.current = filter;
  const seq = useRef(0);

  const load = useCallback(() => {
    const mine = ++seq.current;
    api.GetHooks(filterRef.current).then(
      (xs) => {
        if (mine === seq.current) setHooks(list(xs));
      },
      (e) => failNotice('Không tải được hook', e),
    );
    api.GetHookStats().then((s) => setStats(list(s)), () => setStats((s) => s ?? []));
  }, []);
  useEffect(load, [filter, load]);
  useEffect(() => {
    api.GetChannels().then((c) => setChannels(list(c)), () => undefined);
  }, []);
  useEvents(['hook:done', 'hook:updated'], load);

  const exportAs = (format: 'csv' | 'md') => {
    setBusy(true);
    api.ExportHooks(format, filterRef.current).then(
      (path) => {
        if (!path) return;
        notice('Đã xuất file', path);
        // In a browser the file stays on the machine that runs Velmora:
        // its path and the folder button are shown under the header.
        if (!inWindow) setExported(path);
      },
      (e) => failNotice('Xuất file thất bại', e),
    ).finally(() => setBusy(false));
  };

  const change = (patch: Partial<HookFilter>) => setFilter((f) => ({ ...f, ...patch }));

  // Only the rows in and near the view are rendered: a few hundred hooks
  // took most of a second to lay out.
  const table = useRef<HTMLTableElement>(null);
  const shown = hooks ?? NONE;
  const keyOf = useCallback((i: number) => shown[i].id, [shown]);
  const rows = useWindowedRows({ count: shown.length, estimate: 80, keyOf, table });

  return (
    <>
      <PageHeader
        title="Hook đã bóc"
        subtitle="Lời nói mở đầu của video trending và khuôn hook nổ nhiều"
        actions={
          <>
            <Button variant="subtle" size="xs" leftSection={<IconRefresh size={15} />} onClick={load}>
              Làm mới
            </Button>
            <Button variant="default" size="xs" leftSection={<IconFileTypeCsv size={15} />} loading={busy} onClick={() => exportAs('csv')}>
              Xuất CSV
            </Button>
            <Button variant="default" size="xs" leftSection={<IconMarkdown size={15} />} loading={busy} onClick={() => exportAs('md')}>
              Xuất Markdown
            </Button>
          </>
        }
      />
      {exported && <ExportedPath path={exported} onClose={() => setExported(null)} />}

      <Text fw={700} mb="sm">
        Khuôn hook nào nổ nhiều
      </Text>
      {stats === null ? (
        <SimpleGrid cols={{ base: 1, sm: 2, lg: 3 }} mb="lg">
          <SkeletonCard height={110} />
          <SkeletonCard height={110} />
          <SkeletonCard height={110} />
        </SimpleGrid>
      ) : stats.length === 0 ? (
        <Text size="sm" c="var(--vm-mut)" mb="lg">
          Chưa có hook nào được bóc. Hook được bóc tự động khi video trúng luật, hoặc bấm nút <IconFishHook size={14} style={{ verticalAlign: -2 }} aria-label="bóc hook" /> ở trang Video.
        </Text>
      ) : (
        <SimpleGrid cols={{ base: 1, sm: 2, lg: 3 }} mb="lg">
          {stats.map((s) => (
            <StatCard key={s.label || '(khác)'} s={s} />
          ))}
        </SimpleGrid>
      )}

      <Group gap="sm" mb="md" wrap="wrap">
        <Select
          w={220}
          aria-label="Kênh"
          value={String(filter.channel_id)}
          onChange={(v) => change({ channel_id: Number(v ?? 0) })}
          data={[{ value: '0', label: 'Tất cả kênh' }, ...channels.map((c) => ({ value: String(c.id), label: `@${c.handle}` }))]}
          searchable
          allowDeselect={false}
        />
        <Select
          w={200}
          aria-label="Khuôn hook"
          value={filter.label}
          onChange={(v) => change({ label: v ?? '' })}
          data={patternOptions(stats ?? [])}
          allowDeselect={false}
        />
        <Switch label="Chỉ video từng trending" checked={filter.only_trending} onChange={(e) => {
          const only_trending = e.currentTarget.checked;
          change({ only_trending });
        }} />
        <Text size="sm" c="var(--vm-mut)">
          {number(hooks?.length ?? 0)} video
        </Text>
      </Group>

      <div className="vm-table" style={{ overflowX: 'auto' }}>
        <Table ref={table} striped highlightOnHover verticalSpacing={6} layout="fixed" miw={860}>
          <Table.Thead>
            <Table.Tr>
              <Table.Th w={64} />
              <Table.Th w="28%">Video</Table.Th>
              <Table.Th>Hook (lời mở đầu)</Table.Th>
              <Table.Th w={150}>Khuôn</Table.Th>
              <Table.Th w={70} style={{ textAlign: 'right' }}>View</Table.Th>
              <Table.Th w={80} style={{ textAlign: 'right' }}>Tim</Table.Th>
              <Table.Th w={110}>Bóc lúc</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {hooks === null ? (
              <SkeletonRows rows={8} cols={COLS} />
            ) : hooks.length === 0 ? (
              <Table.Tr>
                <Table.Td colSpan={COLS}>
                  <Text size="sm" c="var(--vm-mut)" ta="center" py="md">
                    Chưa có hook nào khớp bộ lọc.
                  </Text>
                </Table.Td>
              </Table.Tr>
            ) : (
              <>
                <RowsAbove height={rows.before} cols={COLS} first={rows.items[0]?.index ?? 0} striped />
                {rows.items.map(({ index }) => (
                  <HookRow key={hooks[index].id} v={hooks[index]} index={index} measure={rows.measure} />
                ))}
                <RowsBelow height={rows.after} cols={COLS} />
              </>
            )}
          </Table.Tbody>
        </Table>
      </div>
    </>
  );
}
