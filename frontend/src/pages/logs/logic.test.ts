import { describe, expect, it } from 'vitest';
import type { ScanLog } from '../../api/types';
import { durationText, filterLogs, logHandles, statusBadge } from './logic';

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

describe('scan log filters', () => {
  const row = (id: number, channel_handle: string, status: string) =>
    ({ id, channel_handle, status, started_at: '', finished_at: null, channel_id: id, found: 0, new_videos: 0, message: '' }) as ScanLog;
  const logs = [row(1, 'bep', 'ok'), row(2, 'meo', 'error'), row(3, 'bep', 'error'), row(4, 'an', 'skipped')];
  it.each([
    ['', '', [1, 2, 3, 4]],
    ['bep', '', [1, 3]],
    ['', 'error', [2, 3]],
    ['bep', 'error', [3]],
    ['meo', 'ok', []],
  ])('channel %j, status %j', (handle, status, ids) => {
    expect(filterLogs(logs, handle, status).map((l) => l.id)).toEqual(ids);
  });
  it('offers each handle once, sorted', () => {
    expect(logHandles(logs)).toEqual(['an', 'bep', 'meo']);
  });
});
