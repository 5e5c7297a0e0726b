// The one notice of a batch of alerts: a single alert with its details,
// several as their count per channel with a way to the alerts page. It
// stays while the scan that brings them runs and closes 12 s after.
import { Anchor } from '@mantine/core';
import { notifications, notificationsStore } from '@mantine/notifications';
import { IconFlame } from '@tabler/icons-react';
import { batchText, type AlertBatch } from './alertBatch';
import { alertNotice } from './texts';

const ID = 'velmora-alert-batch';
let updates = 0;

/** True while the batch's notice is shown or waiting to be ("Đóng tất
 * cả" removes it without its close callback). */
export function alertBatchOpen(): boolean {
  const { notifications: shown, queue } = notificationsStore.getState();
  return [...shown, ...queue].some((n) => n.id === ID);
}

/** Shows or updates the batch's notice; `onGone` runs when it closes. */
export function showAlertBatch(batch: AlertBatch, scanRunning: boolean, openAlerts: () => void, onGone: () => void): void {
  const single = batch.alerts.size === 1 ? [...batch.alerts.values()][0] : null;
  let title: React.ReactNode;
  let message: React.ReactNode;
  if (single) {
    const t = alertNotice(single);
    title = t.title;
    message = t.message;
  } else {
    const t = batchText(batch);
    title = (
      <>
        {t.title} —{' '}
        <Anchor component="button" type="button" size="sm" fw={700} onClick={openAlerts} data-testid="alert-batch-open">
          xem
        </Anchor>
      </>
    );
    message = t.message;
  }
  // The close timer restarts only when its length changes: every update
  // alternates it by a millisecond so a notice stays 12 s after its last news.
  updates += 1;
  const data = {
    id: ID,
    title,
    message,
    color: 'orange',
    icon: <IconFlame size={18} />,
    autoClose: scanRunning ? (false as const) : 12000 + (updates % 2),
    withBorder: true,
    onClose: onGone,
    'data-testid': 'alert-batch',
  };
  if (alertBatchOpen()) notifications.update(data);
  else notifications.show(data);
}
