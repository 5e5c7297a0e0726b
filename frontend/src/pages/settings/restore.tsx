// Restoring a listed backup: a confirmation naming the backup's time, then
// one call that keeps the dialog busy until the program reports back.
import { useState } from 'react';
import { Button, Code, Group, Modal, Text } from '@mantine/core';
import { api } from '../../api/client';
import type { BackupInfo } from '../../api/types';
import { dateTime } from '../../shared/format';
import { failNotice, notice } from '../../shared/notices';
import { restoredText } from './logic';

export function RestoreDialog({
  backup,
  onClose,
  onDone,
}: {
  backup: BackupInfo | null;
  onClose: () => void;
  onDone: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const restore = async () => {
    if (!backup) return;
    setBusy(true);
    try {
      const safety = await api.RestoreBackup(backup.name);
      const t = restoredText(backup.name, safety ?? '');
      notice(t.title, t.message, 'primary', 12000);
      onClose();
    } catch (e) {
      failNotice('Khôi phục lỗi', e);
    } finally {
      setBusy(false);
      onDone();
    }
  };
  return (
    <Modal
      opened={backup !== null}
      onClose={() => !busy && onClose()}
      closeOnClickOutside={!busy}
      closeOnEscape={!busy}
      withCloseButton={!busy}
      title="Khôi phục dữ liệu?"
      centered
    >
      <Text size="sm">
        Khôi phục bản sao lưu lúc <b>{dateTime(backup?.mod_time)}</b> (<Code>{backup?.name}</Code>)?
      </Text>
      <Text size="sm" mt="xs">
        Toàn bộ dữ liệu hiện tại (kênh, video, cảnh báo, luật, cài đặt) sẽ bị <b>thay bằng dữ liệu trong bản này</b>. Trước khi khôi
        phục, app tự sao lưu dữ liệu hiện tại để anh quay lại được; bộ quét tạm dừng cho tới khi xong.
      </Text>
      <Group justify="flex-end" mt="lg">
        <Button variant="default" onClick={onClose} disabled={busy}>
          Hủy
        </Button>
        <Button color="red" onClick={restore} loading={busy} data-testid="restore-confirm">
          Khôi phục
        </Button>
      </Group>
    </Modal>
  );
}
