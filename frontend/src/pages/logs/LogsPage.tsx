// The scan log: one row per channel scan, newest first, live while scans run.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Badge, Button, Group, Select, Table, Text } from '@mantine/core';
import { IconRefresh } from '@tabler/icons-react';
import { api, list } from '../../api/client';
import { useEvents } from '../../api/events';
import type { ScanLog } from '../../api/types';
import { PageHeader } from '../../shared/PageHeader';
import { SkeletonRows } from '../../shared/Skeletons';
import { dateTime } from '../../shared/format';
import { useRouteParams } from '../../shared/route';
import { STATUS_FILTERS, durationText, filterLogs, logHandles, statusBadge } from './logic';

const COLS = 7;

export default function LogsPage() {
  const [logs, setLogs] = useState<ScanLog[] | null>(null);
  const seq = useRef(0);
  const load = useCallback(() => {
    const mine = ++seq.current;
    api.GetScanLogs(300).then((l) => {
      if (mine === seq.current) setLogs(list(l));
    }, () => undefined);
  }, []);
  useEffect(load, [load]);
  useEvents(['scan:progress', 'scan:done'], load);
  // Filters by channel and status over the newest 300 rows, kept in the address.
  const [params, setParams] = useRouteParams();
  const handle = params.channel ?? '';
  const status = params.status ?? '';
  const handles = useMemo(() => {
    const hs = logHandles(logs ?? []);
    return handle && !hs.includes(handle) ? [handle, ...hs] : hs;
  }, [logs, handle]);
  const shown = useMemo(() => (logs === null ? null : filterLogs(logs, handle, status)), [logs, handle, status]);

  return (
    <>
      <PageHeader
        title="Nhật ký quét"
        subtitle="Từng lượt quét của từng kênh, mới nhất ở trên"
        actions={
          <Button variant="subtle" size="xs" leftSection={<IconRefresh size={15} />} onClick={load}>
            Làm mới
          </Button>
        }
      />
      <Group gap="sm" mb="md" wrap="wrap">
        <Select
          w={220}
          aria-label="Kênh"
          value={handle}
          onChange={(v) => setParams({ channel: v ?? '' })}
          data={[{ value: '', label: 'Tất cả kênh' }, ...handles.map((h) => ({ value: h, label: `@${h}` }))]}
          searchable
          allowDeselect={false}
        />
        <Select
          w={170}
          aria-label="Trạng thái"
          value={status}
          onChange={(v) => setParams({ status: v ?? '' })}
          data={STATUS_FILTERS}
          allowDeselect={false}
        />
      </Group>
      <div className="vm-table" style={{ overflowX: 'auto' }}>
        <Table striped highlightOnHover verticalSpacing={6} miw={760}>
          <Table.Thead>
            <Table.Tr>
              <Table.Th w={140}>Bắt đầu</Table.Th>
              <Table.Th>Kênh</Table.Th>
              <Table.Th style={{ textAlign: 'right' }}>Lấy được</Table.Th>
              <Table.Th style={{ textAlign: 'right' }}>Mới</Table.Th>
              <Table.Th style={{ textAlign: 'right' }}>Mất</Table.Th>
              <Table.Th>Trạng thái</Table.Th>
              <Table.Th w="34%">Ghi chú</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {shown === null ? (
              <SkeletonRows rows={8} cols={COLS} />
            ) : shown.length === 0 ? (
              <Table.Tr>
                <Table.Td colSpan={COLS}>
                  <Text size="sm" c="var(--vm-mut)" ta="center" py="md">
                    {logs?.length ? 'Không có lượt quét nào khớp bộ lọc.' : 'Chưa có lượt quét nào.'}
                  </Text>
                </Table.Td>
              </Table.Tr>
            ) : (
              shown.map((l) => {
                const b = statusBadge(l.status);
                return (
                  <Table.Tr key={l.id} data-testid="log-row">
                    <Table.Td style={{ whiteSpace: 'nowrap' }}>{dateTime(l.started_at)}</Table.Td>
                    <Table.Td>@{l.channel_handle}</Table.Td>
                    <Table.Td style={{ textAlign: 'right' }}>{l.found}</Table.Td>
                    <Table.Td style={{ textAlign: 'right' }}>{l.new_videos}</Table.Td>
                    <Table.Td style={{ textAlign: 'right' }}>{durationText(l)}</Table.Td>
                    <Table.Td>
                      <Badge color={b.color} variant="light" size="sm" style={{ textTransform: 'none' }}>
                        {b.label}
                      </Badge>
                    </Table.Td>
                    <Table.Td>
                      <Text size="xs" className="vm-clamp2" c={l.status === 'error' ? 'var(--vm-r)' : 'var(--vm-txt2)'}>
                        {l.message}
                      </Text>
                    </Table.Td>
                  </Table.Tr>
                );
              })
            )}
          </Table.Tbody>
        </Table>
      </div>
    </>
  );
}
