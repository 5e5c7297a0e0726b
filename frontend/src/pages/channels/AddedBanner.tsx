// Under the header after channels were added: when the next full run will
// scan them, and a button to scan now.
import { Button, Group, Text, Tooltip } from '@mantine/core';
import { IconRadar, IconX } from '@tabler/icons-react';
import { useShell } from '../../shared/shell';
import { addedLine } from './nextScan';

export function AddedBanner({ count, onScan, onClose }: { count: number; onScan: () => void; onClose: () => void }) {
  const { scan } = useShell();
  return (
    <div className="vm-panel" style={{ padding: '10px 14px', marginBottom: 16 }} data-testid="added-banner">
      <Group justify="space-between" wrap="wrap" gap="sm">
        <Text size="sm">{addedLine(count, scan)}</Text>
        <Group gap={6} wrap="nowrap">
          <Button size="xs" leftSection={<IconRadar size={14} />} onClick={onScan}>
            Quét ngay
          </Button>
          <Tooltip label="Đóng">
            <Button size="xs" variant="subtle" color="gray" aria-label="Đóng" onClick={onClose} px={6}>
              <IconX size={14} />
            </Button>
          </Tooltip>
        </Group>
      </Group>
    </div>
  );
}
