// Script analysis of one channel: real scripts counted by clustering full
// transcripts, and A/B pairs of scripts that share a body but open
// differently.
import { Fragment, memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Badge, Button, Group, NumberInput, Progress, SegmentedControl, Select, Table, Text } from '@mantine/core';
import { IconAlertTriangle, IconChevronDown, IconChevronRight, IconFileText, IconPlayerPlay, IconPlayerStop, IconRefresh } from '@tabler/icons-react';
import { api, list } from '../../api/client';
import { useEvents } from '../../api/events';
import type { ABPair, ABSide, AnalysisRun, AnalysisStatus, Channel, ScriptGroup } from '../../api/types';
import { HoverTip } from '../../shared/HoverTip';
import { PageHeader } from '../../shared/PageHeader';
import { RowActionIcon, RowBadge, RowGroup, RowText, Tbody, Td, Tr } from '../../shared/rowCells';
import { GroupSpacer, useWindowedRows } from '../../shared/WindowedRows';
import { compact, number, relative } from '../../shared/format';
import { ExtLink } from '../../shared/links';
import { failNotice, notice } from '../../shared/notices';
import { intParam, useRouteParams } from '../../shared/route';
import { patternLabel, sourceLabel } from '../hooks/logic';
import {
  groupsFor, groupsTitle, lastRunParts, monthsOf, openingChannel, openingText, percent, phaseLabel, progressCounts, progressValue,
  ratioText, showProgress, startText, topNOf, type SimView,
} from './logic';
import { TranscriptDialog, type TranscriptTarget } from './Transcript';

// Figures' headers stay on one line (their columns are sized for that).
/** The war room's window: the channel with the most hot videos in it opens first. */
const HOT_WINDOW_HOURS = 36;
const NUM_HEAD = { textAlign: 'right', whiteSpace: 'nowrap' } as const;

function ProgressCard({ s }: { s: AnalysisStatus }) {
  return (
    <div className="vm-panel" style={{ padding: 14, marginBottom: 16 }} data-testid="analysis-progress">
      <Group justify="space-between" wrap="wrap" gap="xs" mb={8}>
        <Text fw={700} size="sm">
          {phaseLabel(s.phase)} @{s.channel_handle}
        </Text>
        <Text size="xs" c="var(--vm-mut)">
          {progressCounts(s)}
        </Text>
      </Group>
      <Progress value={progressValue(s)} striped={s.running} animated={s.running} aria-label="Tiến độ phân tích" />
      {s.current && (
        <Text size="xs" c="var(--vm-txt2)" mt={6} className="vm-oneline">
          Đang bóc: {s.current}
        </Text>
      )}
      {s.error && (
        <Text size="sm" c="var(--vm-r)" mt={6}>
          {s.error}
        </Text>
      )}
    </div>
  );
}

function TranscriptButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <HoverTip label={label}>
      <RowActionIcon
        size="sm"
        variant="subtle"
        aria-label={label}
        onClick={(e) => {
          e.stopPropagation();
          onClick();
        }}
      >
        <IconFileText size={15} />
      </RowActionIcon>
    </HoverTip>
  );
}

// Memoised: with hundreds of groups, opening one row re-renders that row
// only (the callbacks it gets are stable). Its cells are the plain row
// elements: Mantine's table cells follow the table's context, which changes
// on every render of the table, and would re-render all rows. Each group is
// a row group of its own: rows inserted into one long row group made the
// browser restyle every row before them (Mantine's last-row rule).
const GroupRows = memo(function GroupRows({ g, index, measure, open, onToggle, onTranscript }: {
  g: ScriptGroup;
  index: number;
  measure: (el: Element | null) => void;
  open: boolean;
  onToggle: (id: number) => void;
  onTranscript: (t: TranscriptTarget) => void;
}) {
  const videos = list(g.videos);
  const rep = videos.find((v) => v.id === g.rep_video_id);
  return (
    <Tbody ref={measure} data-index={index} className="vm-group-body">
      <Tr
        hover
        className="vm-group-row"
        onClick={() => onToggle(g.id)}
        tabIndex={0}
        aria-expanded={open}
        onKeyDown={(e) => {
          if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
            e.preventDefault();
            onToggle(g.id);
          }
        }}
        data-testid="group-row"
      >
        <Td>{open ? <IconChevronDown size={15} /> : <IconChevronRight size={15} />}</Td>
        <Td>{index + 1}</Td>
        <Td style={{ textAlign: 'right', fontWeight: g.n_videos > 1 ? 700 : undefined }}>{g.n_videos}</Td>
        <Td style={{ textAlign: 'right' }}>{compact(g.total_views)}</Td>
        <Td style={{ textAlign: 'right' }}>{compact(g.avg_views)}</Td>
        <Td style={{ textAlign: 'right' }}>{g.words}</Td>
        <Td>
          <RowBadge className="vm-badge-wrap" color="grape" variant="light" size="sm" style={{ textTransform: 'none', maxWidth: '100%' }}>
            {patternLabel(g.label)}
          </RowBadge>
        </Td>
        <Td>
          <RowText size="sm" className="vm-clamp2">
            {openingText(g.opening)}
          </RowText>
        </Td>
        <Td>
          <TranscriptButton
            label="Xem lời thoại bản đại diện"
            onClick={() => onTranscript({ videoId: g.rep_video_id, title: rep?.caption || 'Lời thoại', url: rep?.url ?? '' })}
          />
        </Td>
      </Tr>
      {open &&
        videos.map((v) => (
          <Tr key={v.id} hover data-testid="group-video">
            <Td />
            <Td colSpan={7}>
              <RowGroup gap={8}>
                <ExtLink href={v.url} className="vm-link vm-oneline" style={{ maxWidth: 420 }}>
                  {v.caption || '(không có caption)'}
                </ExtLink>
                {v.id === g.rep_video_id && (
                  <RowBadge size="xs" variant="filled" style={{ textTransform: 'none', flex: '0 0 auto' }}>
                    đại diện
                  </RowBadge>
                )}
              </RowGroup>
              <RowText size="xs" c="var(--vm-mut)">
                {number(v.views)} view · đăng {relative(v.posted_at)} · {v.words} từ · {sourceLabel(v.source)}
              </RowText>
            </Td>
            <Td>
              <TranscriptButton label="Xem lời thoại" onClick={() => onTranscript({ videoId: v.id, title: v.caption || 'Lời thoại', url: v.url })} />
            </Td>
          </Tr>
        ))}
    </Tbody>
  );
});

// The groups table keeps which rows are open itself: opening a row then
// re-renders this table only, not the page's form above it.
const GroupsTable = memo(function GroupsTable({ groups, onTranscript }: {
  groups: ScriptGroup[];
  onTranscript: (t: TranscriptTarget) => void;
}) {
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const toggle = useCallback(
    (id: number) =>
      setExpanded((s) => {
        const next = new Set(s);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );
  // Only the groups in and near the view are rendered, so opening one lays
  // out a few dozen rows, not all of them.
  const table = useRef<HTMLTableElement>(null);
  const keyOf = useCallback((i: number) => groups[i].id, [groups]);
  const rows = useWindowedRows({ count: groups.length, estimate: 54, keyOf, table });
  // Fixed columns (the widths the contents gave them) keep still while
  // groups come and go; an empty table sizes them to the headers.
  const fixed = groups.length > 0;
  return (
    <div className="vm-table" style={{ overflowX: 'auto' }}>
      <Table ref={table} verticalSpacing={6} highlightOnHover layout={fixed ? 'fixed' : undefined} miw={820}>
        <Table.Thead>
          <Table.Tr>
            <Table.Th w={fixed ? 35 : 32} />
            <Table.Th w={fixed ? 50 : 40}>#</Table.Th>
            <Table.Th w={fixed ? 106 : undefined} style={NUM_HEAD}>Video dùng</Table.Th>
            <Table.Th w={fixed ? 98 : undefined} style={NUM_HEAD}>Tổng view</Table.Th>
            <Table.Th w={fixed ? 84 : undefined} style={NUM_HEAD}>View TB</Table.Th>
            <Table.Th w={fixed ? 70 : undefined} style={NUM_HEAD}>Số từ</Table.Th>
            <Table.Th w={fixed ? 150 : undefined} style={{ whiteSpace: 'nowrap' }}>Khuôn hook</Table.Th>
            <Table.Th>Mở đầu (14 từ)</Table.Th>
            <Table.Th w={44} />
          </Table.Tr>
        </Table.Thead>
        {groups.length === 0 ? (
          <Table.Tbody>
            <Table.Tr>
              <Table.Td colSpan={9}>
                <Text size="sm" c="var(--vm-mut)" ta="center" py="md">
                  Chưa có kết quả cho kênh này — chọn Top N rồi bấm <b>Bóc lời</b>.
                </Text>
              </Table.Td>
            </Table.Tr>
          </Table.Tbody>
        ) : (
          <>
            <GroupSpacer height={rows.before} cols={9} />
            {rows.items.map(({ index }) => {
              const g = groups[index];
              return (
                <GroupRows
                  key={g.id}
                  g={g}
                  index={index}
                  measure={rows.measure}
                  open={expanded.has(g.id)}
                  onToggle={toggle}
                  onTranscript={onTranscript}
                />
              );
            })}
            <GroupSpacer height={rows.after} cols={9} />
          </>
        )}
      </Table>
    </div>
  );
});

function Side({ s, win, onTranscript }: { s: ABSide; win: boolean; onTranscript: (t: TranscriptTarget) => void }) {
  return (
    <div style={{ minWidth: 0 }}>
      <Group gap={6} wrap="wrap">
        <Badge variant="filled" color={win ? undefined : 'gray'} size="sm">
          {win ? 'THẮNG' : 'THUA'}
        </Badge>
        <Badge color="grape" variant="light" size="sm" style={{ textTransform: 'none' }}>
          {patternLabel(s.label)}
        </Badge>
        <Text size="xs" c="var(--vm-mut)">
          {number(s.avg_views)} view TB · {s.n_videos} video
        </Text>
      </Group>
      <Text size="sm" fs="italic" mt={4}>
        “{s.hook}…”
      </Text>
      <Group gap={4} wrap="nowrap" mt={2}>
        <ExtLink href={s.url} className="vm-link vm-oneline" style={{ maxWidth: 260, fontSize: 12 }}>
          {s.caption || '(không có caption)'}
        </ExtLink>
        <TranscriptButton label="Xem lời thoại" onClick={() => onTranscript({ videoId: s.video_id, title: s.caption || 'Lời thoại', url: s.url })} />
      </Group>
    </div>
  );
}

export default function AnalysisPage() {
  const [channels, setChannels] = useState<Channel[]>([]);
  // The chosen channel lives in the address; until one is chosen the page
  // picks the one worth opening (see openingChannel).
  const [params, setParams] = useRouteParams();
  const [picked, setPicked] = useState(0);
  const addressed = intParam(params, 'channel', 0);
  const channelId = addressed > 0 && channels.some((c) => c.id === addressed) ? addressed : picked;
  const setChannelId = useCallback((id: number) => setParams({ channel: id ? String(id) : '' }), [setParams]);
  const [topN, setTopN] = useState<number | string>(20);
  const [months, setMonths] = useState<number | string>(6);
  const [status, setStatus] = useState<AnalysisStatus | null>(null);
  const [run, setRun] = useState<AnalysisRun | null>(null);
  const [groups, setGroups] = useState<ScriptGroup[]>([]);
  const [pairs, setPairs] = useState<ABPair[]>([]);
  const [view, setView] = useState<SimView>('95');
  const [transcript, setTranscript] = useState<TranscriptTarget | null>(null);
  const paramsRef = useRef(params);
  paramsRef.current = params;
  const chosen = useRef(channelId);
  chosen.current = channelId;

  useEffect(() => {
    Promise.all([
      api.GetChannels(),
      api.GetAnalysisStatus().catch(() => null),
      api.GetWarRoom(HOT_WINDOW_HOURS, 1).catch(() => null),
    ]).then(([cs, st, war]) => {
      const l = list(cs);
      setChannels(l);
      if (st) setStatus(st);
      setPicked(openingChannel(l, {
        address: intParam(paramsRef.current, 'channel', 0),
        running: st?.running ? st.channel_id : 0,
        hot: list(war?.channels),
        lastAnalysed: st?.channel_id ?? 0,
      }));
    }, () => undefined);
  }, []);

  const loadResults = useCallback((id: number) => {
    if (id === 0) return;
    Promise.all([api.GetScriptGroups(id), api.GetABPairs(id), api.GetAnalysisRun(id)]).then(
      ([g, p, r]) => {
        if (chosen.current !== id) return;
        setGroups(list(g));
        setPairs(list(p));
        setRun(r && r.channel_id ? r : null);
      },
      (e) => failNotice('Không tải được kết quả phân tích', e),
    );
  }, []);

  useEffect(() => {
    setGroups([]);
    setPairs([]);
    setRun(null);
    loadResults(channelId);
  }, [channelId, loadResults]);

  useEvents(['analysis:progress'], (p) => {
    if (p && typeof p === 'object') setStatus(p as AnalysisStatus);
  });
  useEvents(['analysis:done'], (p) => {
    if (!p || typeof p !== 'object') return;
    const s = p as AnalysisStatus;
    setStatus(s);
    if (s.channel_id === chosen.current) loadResults(s.channel_id);
  });

  const running = status?.running ?? false;
  const channel = channels.find((c) => c.id === channelId);
  const handle = channel?.handle ?? '';
  const n = topNOf(topN);
  const m = monthsOf(months);
  const shown = useMemo(() => groupsFor(groups, view), [groups, view]);

  const start = () =>
    api.StartChannelAnalysis(channelId, n, m).then(
      () => notice('Bắt đầu bóc lời', startText(n, m)),
      (e) => failNotice('Không chạy được', e),
    );
  const stop = () => api.CancelChannelAnalysis().catch((e) => failNotice('Lỗi', e));

  return (
    <>
      <PageHeader
        title="Phân tích kênh"
        subtitle="Đếm kịch bản thật và tìm cặp A/B hook của một kênh"
        actions={
          <Button variant="subtle" size="xs" leftSection={<IconRefresh size={15} />} onClick={() => loadResults(channelId)}>
            Làm mới
          </Button>
        }
      />
      <Text size="sm" c="var(--vm-txt2)" mb="md">
        Bóc lời thoại toàn bài của top N video view cao nhất, gộp các bản lời trùng nhau để đếm <b>kịch bản thật</b> (không
        phải số video), rồi tìm <b>cặp A/B</b>: hai kịch bản thân bài giống nhau nhưng mở đầu khác — chênh lệch view của cặp
        đó là do hook.
      </Text>
      <Group align="flex-end" gap="sm" mb="xs" wrap="wrap">
        <Select
          w={240}
          label="Kênh"
          value={channelId ? String(channelId) : null}
          onChange={(v) => setChannelId(Number(v ?? 0))}
          data={channels.map((c) => ({ value: String(c.id), label: `@${c.handle} (${number(c.video_count)} video)` }))}
          disabled={running}
          searchable
          allowDeselect={false}
        />
        <NumberInput
          w={130}
          label="Top N video"
          min={1}
          max={500}
          allowDecimal={false}
          allowNegative={false}
          thousandSeparator="."
          decimalSeparator=","
          value={topN}
          onChange={setTopN}
          disabled={running}
        />
        <NumberInput
          w={200}
          label="Trong N tháng (0 = mọi lúc)"
          min={0}
          max={120}
          allowDecimal={false}
          allowNegative={false}
          value={months}
          onChange={setMonths}
          disabled={running}
        />
        {running ? (
          <Button color="red" leftSection={<IconPlayerStop size={16} />} onClick={() => void stop()}>
            Dừng
          </Button>
        ) : (
          <Button leftSection={<IconPlayerPlay size={16} />} disabled={!channelId} onClick={() => void start()}>
            Bóc lời top {n}
          </Button>
        )}
      </Group>
      <Text size="xs" c="var(--vm-o-text)" mb="md">
        <IconAlertTriangle size={13} style={{ verticalAlign: -2 }} aria-hidden /> Video không có phụ đề tự động phải bóc bằng whisper: tốn 2–5 phút mỗi video và chạy lần lượt, nên Top N hàng trăm có
        thể mất nhiều giờ nếu kênh ít phụ đề. Muốn top 100 toàn kênh thì <b>Quét sâu</b> kênh ở trang Kênh trước (lần quét đầu
        chỉ lấy 300 video mới nhất).
      </Text>

      {status && showProgress(status, channelId) && <ProgressCard s={status} />}
      {run && !running && (
        <Text size="sm" c="var(--vm-txt2)" mb="md" data-testid="last-run">
          {lastRunParts(run).map((p, i) => (p.bold ? <b key={i}>{p.text}</b> : <Fragment key={i}>{p.text}</Fragment>))}
        </Text>
      )}

      <div className="vm-panel" style={{ padding: 14, marginBottom: 16 }}>
        <Group justify="space-between" wrap="wrap" gap="sm" mb="sm">
          <Text fw={700} data-testid="groups-title">
            {groupsTitle(handle, shown)}
          </Text>
          <SegmentedControl
            size="xs"
            value={view}
            onChange={(v) => setView(v as SimView)}
            data={[
              { value: '95', label: 'Cùng một bản thu (≥95%) — số đúng' },
              { value: '80', label: 'Cùng khung, viết lại (≥80%)' },
            ]}
          />
        </Group>
        <GroupsTable key={channelId} groups={shown} onTranscript={setTranscript} />
        <Text size="xs" c="var(--vm-mut)" mt="sm">
          Gộp bằng độ giống theo từ (difflib) như skill quét kênh. Đếm theo trùng từng chữ là SAI vì phụ đề tự động bóc cùng
          một audio ra nhiều bản lệch 1–2 chữ. Đại diện = bản dài nhất trong cụm. Bấm vào dòng để xem các video trong cụm.
        </Text>
      </div>

      <div className="vm-panel" style={{ padding: 14 }}>
        <Text fw={700} mb="sm" data-testid="pairs-title">
          Cặp A/B thật — thân bài giống ≥75%, hook (30 từ đầu) giống ≤65%: {pairs.length} cặp
        </Text>
        {pairs.length === 0 ? (
          <Text size="sm" c="var(--vm-mut)">
            {groups.length === 0
              ? 'Chưa có dữ liệu.'
              : 'Không tìm được cặp nào có thân bài ≥75% giống mà hook khác ≤65% → kênh này không A/B test hook trên cùng một thân bài. KHÔNG kết luận được hook nào mạnh hơn: chênh lệch view còn lẫn sản phẩm, thời điểm đăng và nội dung thân bài.'}
          </Text>
        ) : (
          <div className="vm-table" style={{ overflowX: 'auto' }}>
            <Table verticalSpacing={8} miw={860}>
              <Table.Thead>
                <Table.Tr>
                  <Table.Th w={50}>Cặp</Table.Th>
                  <Table.Th w={90}>Thân bài giống</Table.Th>
                  <Table.Th w={80}>Hook giống</Table.Th>
                  <Table.Th>Hook A (thắng)</Table.Th>
                  <Table.Th>Hook B (thua)</Table.Th>
                  <Table.Th w={70}>Chênh</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {pairs.map((p, i) => (
                  <Table.Tr key={`${p.win.group_id}-${p.lose.group_id}`} data-testid="pair-row">
                    <Table.Td>{i + 1}</Table.Td>
                    <Table.Td fw={700}>{percent(p.body_sim)}</Table.Td>
                    <Table.Td>{percent(p.hook_sim)}</Table.Td>
                    <Table.Td>
                      <Side s={p.win} win onTranscript={setTranscript} />
                    </Table.Td>
                    <Table.Td>
                      <Side s={p.lose} win={false} onTranscript={setTranscript} />
                    </Table.Td>
                    <Table.Td fw={700} c="var(--mantine-primary-color-filled)">
                      {ratioText(p.ratio)}
                    </Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          </div>
        )}
        <Text size="xs" c="var(--vm-mut)" mt="sm">
          Chỉ cặp A/B mới chứng minh được hook nào mạnh hơn (thân bài gần y hệt → chênh lệch view quy về hook). Việc còn lại làm
          tay: chỉ ra khác biệt DUY NHẤT giữa hai hook (ai được ghi công, ai bị chỉ mặt trước, có thán từ hay không).
        </Text>
      </div>
      <TranscriptDialog target={transcript} onClose={() => setTranscript(null)} />
    </>
  );
}
