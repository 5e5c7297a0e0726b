// When channels just added will be scanned: at the scheduler's next full
// run, which may be hours away.
import dayjs from 'dayjs';
import type { ScanStatus } from '../../api/types';

/** "sẽ quét lúc 21:00" (today), "sẽ quét lúc 06:00 ngày 19/12" (a later
 * day), "đang có lượt quét — …" while one runs (channels added meanwhile
 * wait for the next), and the plain words while the time is unknown. */
export function nextScanText(scan: Pick<ScanStatus, 'next_at' | 'running'> | null, now: Date | number = Date.now()): string {
  const at = scan?.next_at ? dayjs(scan.next_at) : null;
  let when: string;
  if (!at || !at.isValid()) when = 'sẽ quét ở lượt quét kế tiếp';
  else if (!at.isAfter(dayjs(now).add(1, 'minute'))) when = 'sẽ quét trong ít phút tới';
  else if (at.isSame(dayjs(now), 'day')) when = `sẽ quét lúc ${at.format('HH:mm')}`;
  else when = `sẽ quét lúc ${at.format('HH:mm')} ngày ${at.format('DD/MM')}`;
  return scan?.running ? `đang có lượt quét khác — ${when}` : when;
}

/** The line shown after channels were added. */
export function addedLine(count: number, scan: Pick<ScanStatus, 'next_at' | 'running'> | null, now?: Date | number): string {
  return `Đã thêm ${count} kênh — ${nextScanText(scan, now)}.`;
}
