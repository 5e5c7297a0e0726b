import { describe, expect, it } from 'vitest';
import { addedLine, nextScanText } from './nextScan';

// Local times, so that the expected clock texts hold in any zone.
const local = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi).toISOString();
const now = new Date(2026, 11, 18, 10, 30);

describe('nextScanText', () => {
  it.each<[string, { next_at: string | null; running: boolean } | null, string]>([
    ['later today', { next_at: local(2026, 12, 18, 21, 0), running: false }, 'sẽ quét lúc 21:00'],
    ['tomorrow', { next_at: local(2026, 12, 19, 6, 5), running: false }, 'sẽ quét lúc 06:05 ngày 19/12'],
    ['due now', { next_at: local(2026, 12, 18, 10, 30), running: false }, 'sẽ quét trong ít phút tới'],
    ['overdue', { next_at: local(2026, 12, 18, 9, 0), running: false }, 'sẽ quét trong ít phút tới'],
    ['no plan yet', { next_at: null, running: false }, 'sẽ quét ở lượt quét kế tiếp'],
    ['status unknown', null, 'sẽ quét ở lượt quét kế tiếp'],
    ['a run going on', { next_at: local(2026, 12, 18, 21, 0), running: true }, 'đang có lượt quét khác — sẽ quét lúc 21:00'],
  ])('%s', (_name, scan, want) => expect(nextScanText(scan, now)).toBe(want));

  it('the line after adding', () =>
    expect(addedLine(3, { next_at: local(2026, 12, 18, 21, 0), running: false }, now)).toBe('Đã thêm 3 kênh — sẽ quét lúc 21:00.'));
});
