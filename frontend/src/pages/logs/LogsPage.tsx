// The scan log: one row per channel scan, newest first, live while scans run.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Badge, Button, Table, Text } from '@mantine/core';
import { IconRefresh } from '@tabler/icons-react';
import { api, list } from '../../api/client';
import { useEvents } from '../../api/events';
import type { ScanLog } from '../../api/types';
import { PageHeader } from '../../shared/PageHeader';
import { SkeletonRows } from '../../shared/Skeletons';
import { dateTime } from '../../shared/format';
import { durationText, statusBadge } from './logic';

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
            {logs === null ? (
              <SkeletonRows rows={8} cols={COLS} />
            ) : logs.length === 0 ? (
              <Table.Tr>
                <Table.Td colSpan={COLS}>
                  <Text size="sm" c="var(--vm-mut)" ta="center" py="md">
                    Chưa có lượt quét nào.
                  </Text>
                </Table.Td>
              </Table.Tr>
            ) : (
              logs.map((l) => {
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
