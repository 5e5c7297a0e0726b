// Stored videos of every tracked channel, a page at a time.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ActionIcon, Badge, Button, Group, Pagination, Select, Table, Text, TextInput, Tooltip } from '@mantine/core';
import { IconChartLine, IconFileTypeCsv, IconFishHook, IconSearch } from '@tabler/icons-react';
import { api, list } from '../../api/client';
import { useEvents } from '../../api/events';
import type { Channel, Video, VideoFilter } from '../../api/types';
import { ExportedPath } from '../../shared/ExportedPath';
import { PageHeader } from '../../shared/PageHeader';
import { SkeletonRows } from '../../shared/Skeletons';
import { useGrowthDrawer } from '../../shared/growth/useGrowthDrawer';
import { HookBadgeCell, LikeRateCell } from '../../shared/cells';
import { compact, dateTime, number, relative } from '../../shared/format';
import { ExtLink, safeWebLink } from '../../shared/links';
import { failNotice, notice } from '../../shared/notices';
import { intParam, useRouteParams, type RouteParams } from '../../shared/route';
import { useShell } from '../../shared/shell';
import { SortTh } from '../../shared/SortTh';

export const PAGE_SIZE = 50;
/** The most videos one export writes (the program's cap). */
const EXPORT_LIMIT = 100_000;
const START: VideoFilter = { channel_id: 0, days: 7, search: '', sort: 'posted', page: 1, page_size: PAGE_SIZE };

/** The filter kept in the address (channel, period, order, search, page). */
export function filterFromParams(p: RouteParams): VideoFilter {
  return {
    ...START,
    channel_id: intParam(p, 'channel', START.channel_id),
    days: intParam(p, 'days', START.days),
    sort: p.sort || START.sort,
    search: p.search ?? '',
    page: Math.max(1, intParam(p, 'page', 1)),
  };
}

function paramsOf(f: VideoFilter): RouteParams {
  return {
    channel: f.channel_id ? String(f.channel_id) : '',
    days: f.days === START.days ? '' : String(f.days),
    sort: f.sort === START.sort ? '' : f.sort,
    search: f.search,
    page: f.page > 1 ? String(f.page) : '',
  };
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

const PERIODS = [
  { value: '1', label: '24 giờ qua' },
  { value: '3', label: '3 ngày qua' },
  { value: '7', label: '7 ngày qua' },
  { value: '30', label: '30 ngày qua' },
  { value: '0', label: 'Tất cả' },
];
const ORDERS = [
  { value: 'posted', label: 'Mới đăng' },
  { value: 'velocity', label: 'Tim/giờ' },
  { value: 'likes', label: 'Tim' },
  { value: 'views', label: 'View' },
  { value: 'comments', label: 'Bình luận' },
  { value: 'shares', label: 'Chia sẻ' },
];

function Row({ v, onHook, onChart }: { v: Video; onHook: (v: Video) => void; onChart: (videoId: number) => void }) {
  const removed = v.status === 'removed';
  const cover = safeWebLink(v.thumb_url);
  const busy = v.hook_status === 'pending' || v.hook_status === 'running';
  const hookTip = v.hook_status === 'ok' ? 'Bóc lại hook' : 'Bóc hook (lời 4,5s đầu)';
  return (
    <Table.Tr className={removed ? 'vm-removed' : undefined} data-testid="video-row" data-video-id={v.id}>
      <Table.Td>
        {cover ? (
          <img className="vm-thumb" src={cover} width={44} height={60} alt="" loading="lazy" referrerPolicy="no-referrer" />
        ) : (
          <span className="vm-thumb" style={{ width: 44, height: 60, background: 'var(--mantine-color-gray-6)', opacity: 0.35 }} />
        )}
      </Table.Td>
      <Table.Td style={{ maxWidth: 380 }}>
        <ExtLink href={v.url} className="vm-link vm-clamp2">
          {v.caption || '(không có caption)'}
        </ExtLink>
        <Group gap={6} mt={2}>
          <Text size="xs" c="var(--vm-mut)">
            @{v.channel_handle} · {v.duration}s
          </Text>
          {removed && (
            <Badge color="gray" size="xs" variant="light">
              đã gỡ
            </Badge>
          )}
          <Tooltip label="Xem biểu đồ tăng trưởng">
            <ActionIcon size="xs" variant="subtle" aria-label="Xem biểu đồ tăng trưởng" onClick={() => onChart(v.id)}>
              <IconChartLine size={14} />
            </ActionIcon>
          </Tooltip>
        </Group>
      </Table.Td>
      <Table.Td style={{ whiteSpace: 'nowrap' }}>
        <Tooltip label={dateTime(v.posted_at)}>
          <span tabIndex={0}>{relative(v.posted_at)}</span>
        </Tooltip>
      </Table.Td>
      <Table.Td style={{ textAlign: 'right' }}>{compact(v.views)}</Table.Td>
      <Table.Td style={{ textAlign: 'right', fontWeight: 600 }}>{compact(v.likes)}</Table.Td>
      <Table.Td style={{ textAlign: 'right' }}>{compact(v.comments)}</Table.Td>
      <Table.Td style={{ textAlign: 'right' }}>{compact(v.shares)}</Table.Td>
      <Table.Td style={{ textAlign: 'right' }}>
        <LikeRateCell velocity={v.like_velocity} kind={v.velocity_kind} />
      </Table.Td>
      <Table.Td>
        <Group gap={6} wrap="nowrap" data-testid="hook-cell">
          <HookBadgeCell status={v.hook_status} label={v.hook_label} text={v.hook_text} />
          {!busy && (
            <Tooltip label={hookTip}>
              <ActionIcon size="sm" variant="subtle" aria-label={hookTip} onClick={() => onHook(v)}>
                <IconFishHook size={15} />
              </ActionIcon>
            </Tooltip>
          )}
        </Group>
      </Table.Td>
    </Table.Tr>
  );
}

export default function VideosPage() {
  const [params, setParams] = useRouteParams();
  const filter = useMemo(() => filterFromParams(params), [params]);
  const setFilter = useCallback(
    (next: (f: VideoFilter) => VideoFilter) => setParams(paramsOf(next(filterFromParams(params)))),
    [params, setParams],
  );
  const [items, setItems] = useState<Video[] | null>(null);
  const [total, setTotal] = useState(0);
  const [loaded, setLoaded] = useState(false);
  const [loading, setLoading] = useState(false);
  const [channels, setChannels] = useState<Channel[]>([]);
  const [search, setSearch] = useState(filter.search);
  const seq = useRef(0);
  const [openChart, growthDrawer] = useGrowthDrawer();
  const inWindow = useShell().status?.window ?? false;
  const [exporting, setExporting] = useState(false);
  const [exported, setExported] = useState<string | null>(null);

  const load = useCallback((f: VideoFilter) => {
    const mine = ++seq.current;
    setLoading(true);
    api.GetVideos(f).then(
      (p) => {
        if (mine !== seq.current) return;
        setItems(list(p.items));
        setTotal(p.total);
        setLoaded(true);
        setLoading(false);
      },
      (e) => {
        if (mine !== seq.current) return;
        setLoading(false);
        failNotice('Không tải được video', e);
      },
    );
  }, []);

  useEffect(() => load(filter), [filter, load]);
  useEffect(() => {
    api.GetChannels().then((c) => setChannels(list(c)), () => undefined);
  }, []);
  const filterRef = useRef(filter);
  filterRef.current = filter;
  useEvents(['scan:done', 'hook:done', 'hook:updated'], () => load(filterRef.current));

  const change = (patch: Partial<VideoFilter>) => setFilter((f) => ({ ...f, ...patch, page: 1 }));

  const sortProps = {
    sort: { key: filter.sort, dir: 'desc' as const },
    onSort: (key: string) => change({ sort: key }),
    descOnly: true,
  };

  const requestHook = (v: Video) =>
    api.RequestHook(v.id).then(
      () => {
        setItems((xs) => (xs ?? []).map((x) => (x.id === v.id ? { ...x, hook_status: 'pending' } : x)));
        notice('Đã xếp hàng bóc hook', 'Phụ đề ASR trước, không có thì whisper (vài chục giây).');
      },
      (e) => failNotice('Lỗi', e),
    );

  // Every page of the current filter, written by the program as it reads.
  const exportCSV = () => {
    setExporting(true);
    api.ExportVideos(filterRef.current).then(
      (path) => {
        if (!path) return;
        notice('Đã xuất file', path);
        if (!inWindow) setExported(path);
      },
      (e) => failNotice('Xuất file thất bại', e),
    ).finally(() => setExporting(false));
  };

  return (
    <>
      <PageHeader
        title="Video"
        subtitle={loaded ? `${number(total)} video${loading ? ' · đang tải…' : ''}` : loading ? 'đang tải…' : ''}
        actions={
          <Tooltip label={`Mọi trang của bộ lọc hiện tại, tối đa ${number(EXPORT_LIMIT)} video`}>
            <Button variant="default" size="xs" leftSection={<IconFileTypeCsv size={15} />} loading={exporting} onClick={exportCSV}>
              Xuất CSV
            </Button>
          </Tooltip>
        }
      />
      {exported && <ExportedPath path={exported} onClose={() => setExported(null)} />}
      <Group gap="sm" mb="md" wrap="wrap">
        <Select
          w={220}
          aria-label="Kênh"
          value={String(filter.channel_id)}
          onChange={(v) => change({ channel_id: Number(v ?? 0) })}
          data={[{ value: '0', label: 'Tất cả kênh' }, ...channels.map((c) => ({ value: String(c.id), label: `@${c.handle}` }))]}
          searchable
          allowDeselect={false}
          comboboxProps={{ withinPortal: true }}
        />
        <Select w={150} aria-label="Khoảng thời gian" value={String(filter.days)} onChange={(v) => change({ days: Number(v ?? 7) })} data={PERIODS} allowDeselect={false} />
        <Select w={150} aria-label="Sắp xếp" value={filter.sort} onChange={(v) => change({ sort: v ?? 'posted' })} data={ORDERS} allowDeselect={false} />
        <TextInput
          w={290}
          aria-label="Tìm video"
          leftSection={<IconSearch size={15} />}
          placeholder="Tìm trong caption hoặc id video"
          value={search}
          onChange={(e) => setSearch(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') change({ search: search.trim() });
          }}
        />
      </Group>
      <div className="vm-table" style={{ overflowX: 'auto' }}>
        <Table striped highlightOnHover verticalSpacing={6} miw={860}>
          <Table.Thead>
            <Table.Tr>
              <Table.Th w={60} />
              <Table.Th>Video</Table.Th>
              {/* The program sorts the pages, largest first. */}
              <SortTh sortKey="posted" {...sortProps}>Đăng</SortTh>
              <SortTh sortKey="views" right {...sortProps}>View</SortTh>
              <SortTh sortKey="likes" right {...sortProps}>Tim</SortTh>
              <SortTh sortKey="comments" right {...sortProps}>Bình luận</SortTh>
              <SortTh sortKey="shares" right {...sortProps}>Chia sẻ</SortTh>
              <SortTh sortKey="velocity" right {...sortProps}>Tim/giờ</SortTh>
              <Table.Th>Hook</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {items === null ? (
              <SkeletonRows rows={8} cols={9} />
            ) : items.length === 0 ? (
              <Table.Tr>
                <Table.Td colSpan={9}>
                  <Text size="sm" c="var(--vm-mut)" ta="center" py="md">
                    Không có video nào khớp bộ lọc.
                  </Text>
                </Table.Td>
              </Table.Tr>
            ) : (
              items.map((v) => <Row key={v.id} v={v} onHook={(x) => void requestHook(x)} onChart={openChart} />)
            )}
          </Table.Tbody>
        </Table>
      </div>
      <Group justify="space-between" mt="sm" wrap="wrap">
        <Text size="xs" c="var(--vm-mut)">
          * = ước tính theo tuổi video (chưa đủ 2 lần quét cách ≥45 phút)
        </Text>
        <Pagination
          total={pageCount(total)}
          value={filter.page}
          onChange={(p) => setFilter((f) => ({ ...f, page: p }))}
          size="sm"
          getControlProps={(c) => ({ 'aria-label': c === 'previous' ? 'Trang trước' : c === 'next' ? 'Trang sau' : c === 'first' ? 'Trang đầu' : 'Trang cuối' })}
          getItemProps={(p) => ({ 'aria-label': `Trang ${p}` })}
        />
      </Group>
      {growthDrawer}
    </>
  );
}
