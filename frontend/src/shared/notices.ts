// In-app notices: small messages at the top right that close by themselves.
import type { ReactNode } from 'react';
import { notifications } from '@mantine/notifications';
import { errorText } from './format';

export type NoticeColour = 'primary' | 'red' | 'yellow' | 'orange' | 'gray' | 'grape' | 'blue';

/** `icon` is a mark drawn from the icon set (no emoji: machines without an
 * emoji font would show boxes). */
export function notice(title: string, message: string, color: NoticeColour = 'primary', autoClose = 5000, icon?: ReactNode): void {
  notifications.show({
    icon,
    title,
    message: message || undefined,
    color: color === 'primary' ? undefined : color,
    autoClose,
    withBorder: true,
  });
}

/** The red notice of a failed action: its title and the call's error text. */
export function failNotice(title: string, e: unknown): void {
  notice(title, errorText(e), 'red', 8000);
}
