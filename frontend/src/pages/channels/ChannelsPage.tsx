// The tracked channels: add, switch on or off, scan, deep scan, delete,
// import older data.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { ActionIcon, Badge, Button, Group, Switch, Table, Text, Tooltip } from '@mantine/core';
import { IconDatabaseImport, IconPlus, IconRadar, IconRefresh, IconTrash } from '@tabler/icons-react';
import { api, list } from '../../api/client';
import { useEvents } from '../../api/events';
import type { Channel, ChannelStats } from '../../api/types';
import { PageHeader } from '../../shared/PageHeader';
import { SkeletonRows } from '../../shared/Skeletons';
import { compact, number, relative } from '../../shared/format';
import { useRouteParams } from '../../shared/route';
import { formatSort, nextSort, parseSort, sortRows, type SortValue } from '../../shared/sort';
import { SortTh } from '../../shared/SortTh';
import { ExtLink, profileLink } from '../../shared/links';
import { failNotice, notice } from '../../shared/notices';
import { AddDialog, DeepScanDialog, DeleteDialog } from './dialogs';
import { AddedBanner } from './AddedBanner';
import { useLegacyImport } from './legacy';

const COLS = 9;

/** Alerts in the last days, average views, 24-hour view gain. */
function StatCells({ s }: { s: ChannelStats | undefined }) {
  return (
    <>
      <Table.Td style={{ textAlign: 'right' }} data-testid="channel-hits">
        <Tooltip label={`Cảnh báo trong ${HITS_DAYS} ngày qua`}>
          <span tabIndex={0} style={{ fontWeight: s?.hits ? 700 : undefined, color: s?.hits ? 'var(--vm-o)' : undefined }}>
            {s ? number(s.hits) : '—'}
          </span>
        </Tooltip>
      </Table.Td>
      <Table.Td style={{ textAlign: 'right' }} data-testid="channel-avg">{s ? compact(s.avg_views) : '—'}</Table.Td>
      <Table.Td style={{ textAlign: 'right', color: s?.gain24 ? 'var(--vm-g)' : undefined }} data-testid="channel-gain">
        {s ? (s.gain24 > 0 ? `+${compact(s.gain24)}` : '0') : '—'}
      </Table.Td>
    </>
  );
}

function StatusDot({ c }: { c: Channel }) {
  const state = !c.enabled ? 'off' : c.last_error ? 'error' : 'ok';
  const tip = state === 'ok' ? 'Quét ổn' : state === 'error' ? `Lượt gần nhất lỗi: ${c.last_error}` : 'Đang tắt';
  return (
    <Tooltip label={tip} multiline maw={360}>
      <span className="vm-sdot" data-state={state} style={{ display: 'inline-block', flex: '0 0 auto' }} tabIndex={0} role="img" aria-label={tip} />
    </Tooltip>
  );
}

/** The period of the "Trúng luật" column, in days. */
export const HITS_DAYS = 7;

function channelSortValue(c: Channel, key: string, stats: Map<number, ChannelStats>): SortValue {
  const s = stats.get(c.id);
  switch (key) {
    case 'handle': return c.handle;
    case 'videos': return c.video_count;
    case 'hits': return s?.hits;
    case 'avg': return s?.avg_views;
    case 'gain': return s?.gain24;
    case 'scanned': return c.last_scan_at ? Date.parse(c.last_scan_at) : null;
    case 'added': return Date.parse(c.added_at);
    default: return null;
  }
}

export default function ChannelsPage() {
  const [channels, setChannels] = useState<Channel[] | null>(null);
  const [adding, setAdding] = useState(false);
  const [deep, setDeep] = useState<Channel | null>(null);
  const [deleting, setDeleting] = useState<Channel | null>(null);

  const [stats, setStats] = useState<Map<number, ChannelStats>>(new Map());
  const [params, setParams] = useRouteParams();
  const sort = useMemo(() => parseSort(params.sort), [params]);
  const sortProps = { sort, onSort: (key: string) => setParams({ sort: formatSort(nextSort(sort, key)) }) };

  const reload = useCallback(() => {
    api.GetChannels().then(
      (c) => setChannels(list(c)),
      (e) => failNotice('Không tải được danh sách kênh', e),
    );
    // The figures are extra: without them the columns show "—".
    api.GetChannelStats(HITS_DAYS).then(
      (xs) => setStats(new Map(list(xs).map((s) => [s.channel_id, s]))),
      () => undefined,
    );
  }, []);
  const shown = useMemo(
    () => (channels === null ? null : sortRows(channels, sort, (c, key) => channelSortValue(c, key, stats))),
    [channels, sort, stats],
  );
  useEffect(reload, [reload]);
  useEvents(['scan:done'], reload);
  const legacy = useLegacyImport(reload);

  const setEnabled = (c: Channel, on: boolean) =>
    api.SetChannelEnabled(c.id, on).then(
      () => setChannels((cs) => (cs ?? []).map((x) => (x.id === c.id ? { ...x, enabled: on } : x))),
      (e) => failNotice('Lỗi', e),
    );
  const scanOne = (c: Channel) =>
    api.ScanNow(c.id).then(
      () => notice('Đã yêu cầu quét', `@${c.handle}`),
      (e) => failNotice('Không quét được', e),
    );
  const scanAll = () =>
    api.ScanNow(0).then(
      () => notice('Đã yêu cầu quét', 'Quét tất cả kênh đang bật'),
      (e) => failNotice('Không quét được', e),
    );
  // Channels just added wait for the next full run: the page says when,
  // with a way to scan at once.
  const [added, setAdded] = useState(0);

  return (
    <>
      <PageHeader
        title="Kênh theo dõi"
        subtitle="Velmora tự quét các kênh này theo lịch · chấm xanh = quét ổn, đỏ = lượt gần nhất lỗi"
        actions={
          <>
            <Button variant="subtle" size="xs" leftSection={<IconRefresh size={15} />} onClick={reload}>
              Làm mới
            </Button>
            <Button variant="default" size="xs" leftSection={<IconDatabaseImport size={15} />} onClick={legacy.start} loading={legacy.busy}>
              Nhập dữ liệu cũ
            </Button>
            <Button variant="light" size="xs" leftSection={<IconRadar size={15} />} onClick={scanAll}>
              Quét tất cả
            </Button>
            <Button size="xs" leftSection={<IconPlus size={15} />} onClick={() => setAdding(true)}>
              Thêm kênh
            </Button>
          </>
        }
      />
      {added > 0 && (
        <AddedBanner
          count={added}
          onScan={() => {
            setAdded(0);
            scanAll();
          }}
          onClose={() => setAdded(0)}
        />
      )}
      <div className="vm-table" style={{ overflowX: 'auto' }}>
        <Table striped highlightOnHover verticalSpacing="sm" horizontalSpacing={6} miw={900}>
          <Table.Thead>
            <Table.Tr>
              <SortTh sortKey="handle" {...sortProps}>Kênh</SortTh>
              <Table.Th>Bật</Table.Th>
              <SortTh sortKey="videos" right {...sortProps}>Video</SortTh>
              <SortTh sortKey="hits" right {...sortProps}>Trúng luật</SortTh>
              <SortTh sortKey="avg" right {...sortProps}>View TB</SortTh>
              <SortTh sortKey="gain" right {...sortProps}>Tăng 24h</SortTh>
              <SortTh sortKey="scanned" {...sortProps}>Quét lần cuối</SortTh>
              <SortTh sortKey="added" {...sortProps}>Thêm lúc</SortTh>
              <Table.Th />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {shown === null ? (
              <SkeletonRows rows={4} cols={COLS} />
            ) : shown.length === 0 ? (
              <Table.Tr>
                <Table.Td colSpan={COLS}>
                  <Text size="sm" c="var(--vm-mut)" ta="center" py="md">
                    Chưa có kênh nào. Bấm <b>Thêm kênh</b> hoặc <b>Nhập dữ liệu cũ</b>.
                  </Text>
                </Table.Td>
              </Table.Tr>
            ) : (
              shown.map((c) => (
                <Table.Tr key={c.id} data-testid="channel-row">
                  <Table.Td>
                    <Group gap={10} wrap="nowrap">
                      <StatusDot c={c} />
                      <div style={{ minWidth: 0 }}>
                        <ExtLink href={profileLink(c.handle)} style={{ fontWeight: 600 }}>
                          @{c.handle}
                        </ExtLink>
                        {c.name && (
                          <Text size="xs" c="var(--vm-mut)" truncate>
                            {c.name}
                          </Text>
                        )}
                      </div>
                    </Group>
                  </Table.Td>
                  <Table.Td>
                    <Switch
                      checked={c.enabled}
                      onChange={(e) => void setEnabled(c, e.currentTarget.checked)}
                      aria-label={`Bật quét @${c.handle}`}
                    />
                  </Table.Td>
                  <Table.Td style={{ textAlign: 'right' }}>{number(c.video_count)}</Table.Td>
                  <StatCells s={stats.get(c.id)} />
                  <Table.Td style={{ whiteSpace: 'nowrap' }}>
                    <Group gap={6} wrap="nowrap">
                      <span>{c.last_scan_at ? relative(c.last_scan_at) : 'chưa quét'}</span>
                      {c.last_error && (
                        <Tooltip label={c.last_error} multiline maw={380}>
                          <Badge color="red" size="xs" variant="light" tabIndex={0}>
                            lỗi
                          </Badge>
                        </Tooltip>
                      )}
                    </Group>
                  </Table.Td>
                  <Table.Td style={{ whiteSpace: 'nowrap' }}>{relative(c.added_at)}</Table.Td>
                  <Table.Td>
                    <Group gap={6} justify="flex-end" wrap="nowrap">
                      <Tooltip
                        label={c.first_scan_done ? 'Quét ngay kênh này' : `Quét sâu lần đầu (${c.scan_depth_first} video mới nhất)`}
                      >
                        <ActionIcon
                          variant="light"
                          aria-label={c.first_scan_done ? 'Quét ngay kênh này' : `Quét sâu lần đầu (${c.scan_depth_first} video mới nhất)`}
                          onClick={() => void scanOne(c)}
                        >
                          <IconRadar size={16} />
                        </ActionIcon>
                      </Tooltip>
                      <Tooltip label="Quét sâu: lấy nhiều video cũ hơn (vd 1.000) để phân tích top toàn kênh" multiline maw={300}>
                        <Button size="compact-xs" variant="default" onClick={() => setDeep(c)}>
                          Quét sâu…
                        </Button>
                      </Tooltip>
                      <Tooltip label="Xóa kênh (xóa cả video, cảnh báo của kênh)">
                        <ActionIcon color="red" variant="light" aria-label="Xóa kênh (xóa cả video, cảnh báo của kênh)" onClick={() => setDeleting(c)}>
                          <IconTrash size={16} />
                        </ActionIcon>
                      </Tooltip>
                    </Group>
                  </Table.Td>
                </Table.Tr>
              ))
            )}
          </Table.Tbody>
        </Table>
      </div>
      <AddDialog opened={adding} onClose={() => setAdding(false)} onChanged={reload} onAdded={(n) => setAdded((x) => x + n)} />
      <DeepScanDialog channel={deep} onClose={() => setDeep(null)} />
      <DeleteDialog channel={deleting} onClose={() => setDeleting(null)} onDeleted={reload} />
      {legacy.view}
    </>
  );
}
