import { describe, expect, it } from 'vitest';
import { durationText, statusBadge } from './logic';

describe('scan log', () => {
  const start = '2026-12-16T10:00:00Z';
  it.each([
    [null, '…'],
    ['2026-12-16T10:00:42.900Z', '42s'],
    ['2026-12-16T10:00:00Z', '0s'],
    ['2026-12-16T09:59:58Z', '0s'],
    ['2026-12-16T10:02:05+00:00', '125s'],
  ])('finished %j → %s', (fin, want) => expect(durationText({ started_at: start, finished_at: fin })).toBe(want));
  it.each([
    ['ok', 'OK', 'velmora'], ['error', 'Lỗi', 'red'], ['skipped', 'Bỏ qua', 'gray'], ['running', 'Đang chạy', 'blue'],
    ['weird', 'weird', 'gray'],
  ])('%s', (st, label, color) => expect(statusBadge(st)).toEqual({ label, color }));
});
