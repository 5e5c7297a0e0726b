// "Đóng tất cả" under the notices while two or more are shown.
import { Button } from '@mantine/core';
import { notifications, useNotifications } from '@mantine/notifications';
import { IconX } from '@tabler/icons-react';

export function NoticeCloser() {
  const { notifications: shown } = useNotifications();
  if (shown.length < 2) return null;
  return (
    <Button
      className="vm-notice-closer"
      size="compact-xs"
      variant="default"
      leftSection={<IconX size={13} />}
      onClick={() => notifications.clean()}
    >
      Đóng tất cả
    </Button>
  );
}
