import { describe, expect, it } from 'vitest';
import { leftText, scanLeftMs, trackScan, type ScanTrack } from './scanEta';

const run = (done: number, total = 21, extra: Partial<{ running: boolean; deep_limit: number }> = {}) => ({
  running: true, done, total, deep_limit: 0, ...extra,
});
const S = 1000;

// Feeds the scan statuses seen at their times, from no track.
function feed(steps: [number, ReturnType<typeof run> | null][]): ScanTrack | null {
  let t: ScanTrack | null = null;
  for (const [at, scan] of steps) t = trackScan(t, scan, at);
  return t;
}

describe('time left of a scan run', () => {
  it.each<[string, [number, ReturnType<typeof run> | null][], number, number | null]>([
    // 20 s a channel: 19 channels left after two done at 40 s.
    ['two channels in 40 s, asked at once', [[0, run(0)], [20 * S, run(1)], [40 * S, run(2)]], 40 * S, 19 * 20 * S],
    ['asked 10 s later', [[0, run(0)], [20 * S, run(1)], [40 * S, run(2)]], 50 * S, 19 * 20 * S - 10 * S],
    ['only one channel done: no guess yet', [[0, run(0)], [20 * S, run(1)]], 20 * S, null],
    ['seen mid-run: counted from there', [[0, run(10)], [30 * S, run(11)], [60 * S, run(12)]], 60 * S, 9 * 30 * S],
    ['a status without progress changes nothing', [[0, run(0)], [20 * S, run(1)], [30 * S, run(1)], [40 * S, run(2)]], 40 * S, 19 * 20 * S],
    ['every channel done (the retry pass)', [[0, run(0, 3)], [10 * S, run(1, 3)], [20 * S, run(2, 3)], [30 * S, run(3, 3)]], 30 * S, null],
    ['a new run starts over', [[0, run(0)], [20 * S, run(1)], [40 * S, run(2)], [50 * S, run(0, 5)], [60 * S, run(1, 5)]], 60 * S, null],
    ['a deep scan has no count', [[0, run(0, 1, { deep_limit: 500 })]], 0, null],
    ['idle', [[0, run(0)], [20 * S, run(1)], [40 * S, run(2)], [50 * S, run(2, 21, { running: false })]], 50 * S, null],
    ['long overdue is nothing left, not less', [[0, run(0)], [1 * S, run(1)], [2 * S, run(2)]], 600 * S, 0],
  ])('%s', (_name, steps, now, want) => expect(scanLeftMs(feed(steps), now)).toBe(want));

  it.each([
    [30 * S, 'còn <1 phút'],
    [60 * S, 'còn ~1 phút'],
    [150 * S, 'còn ~3 phút'],
    [59 * 60 * S, 'còn ~59 phút'],
    [60 * 60 * S, 'còn ~1 giờ'],
    [65 * 60 * S, 'còn ~1 giờ 5 phút'],
  ])('%d ms → %s', (ms, want) => expect(leftText(ms)).toBe(want));
});
