import { describe, expect, it } from 'vitest';
import type { SeriesPoint, Video, VideoSeries } from '../../api/types';
import {
  columns, countTicks, gainBand, gainBasis, gainText, hoverCount, hoverTime, pointsNote, seriesView, timeTicks, withAlpha,
} from './logic';

const H = 3600;
const t0 = Date.parse('2025-03-05T07:00:00Z') / 1000;

function point(hours: number, views: number, likes = 0): SeriesPoint {
  return { at: new Date((t0 + hours * H) * 1000).toISOString(), views, likes, comments: 0, shares: 0 };
}
function series(points: SeriesPoint[] | null, total = points?.length ?? 0): VideoSeries {
  return { video: {} as Video, points, total, gain24: 0, measured_at: '' };
}

describe('seriesView', () => {
  it.each([
    ['no points', null, 'empty'],
    ['empty list', [], 'empty'],
    ['one scan', [point(0, 1)], 'single'],
    ['two scans', [point(0, 1), point(1, 2)], 'chart'],
  ] as const)('%s', (_, pts, want) => {
    expect(seriesView(series(pts ? [...pts] : null))).toBe(want);
  });
});

describe('columns', () => {
  it('keeps the order and takes views and likes apart, skipping unreadable times', () => {
    const bad = { ...point(3, 9), at: 'không phải giờ' };
    expect(columns([point(0, 10, 1), point(2, 30, 3), bad])).toEqual([[t0, t0 + 2 * H], [10, 30], [1, 3]]);
    expect(columns(null)).toEqual([[], [], []]);
  });
  it('leaves a gap where a scan did not tell a counter, never a 0', () => {
    const untold = { ...point(1, 0, 2), views: null };
    expect(columns([point(0, 5_000_000, 1), untold, point(2, 5_000_100, 3)])).toEqual([
      [t0, t0 + H, t0 + 2 * H],
      [5_000_000, null, 5_000_100],
      [1, 2, 3],
    ]);
  });
});

describe('gainBand', () => {
  const at = (h: number) => new Date((t0 + h * H) * 1000).toISOString();
  it.each([
    ['the last day of a long series', at(100), [0, 50, 99], { from: t0 + 76 * H, to: t0 + 99 * H }],
    ['a series younger than a day starts at its first scan', at(10), [2, 5, 9], { from: t0 + 2 * H, to: t0 + 9 * H }],
    ['measured long after the last scan', at(200), [0, 50, 99], null],
    ['no time', '', [0, 1], null],
    ['no points', at(10), [], null],
  ] as const)('%s', (_, measured, hours, want) => {
    expect(gainBand(measured, hours.map((h) => t0 + h * H))).toEqual(want);
  });
});

describe('texts', () => {
  it.each([
    [1234567, { kind: 'posted', hours: 10 }, '+1.234.567 view từ lúc đăng (10 giờ)'],
    [1, { kind: 'posted', hours: 1 }, '+1 view từ lúc đăng (1 giờ)'],
    [0, { kind: 'posted', hours: 3 }, 'không tăng từ lúc đăng (3 giờ)'],
    [0, { kind: 'none' }, 'chưa đo được mức tăng 24 giờ (chưa có lần quét cách đây 24 giờ)'],
  ] as const)('gain %d over %j', (g, b, want) => expect(gainText(g, b)).toBe(want));

  it('names the snapshot a gain is measured from', () => {
    const at = new Date(2025, 2, 4, 8, 15).toISOString();
    expect(gainText(500, { kind: 'snapshot', hours: 26, at })).toBe('+500 view so với lần quét 08:15 04/03 (26 giờ)');
  });

  it('formats hover values with dotted thousands and local times', () => {
    expect(hoverCount(1234567)).toBe('1.234.567');
    expect(hoverCount(null)).toBe('—');
    const local = new Date(t0 * 1000);
    const pad = (n: number) => String(n).padStart(2, '0');
    expect(hoverTime(t0)).toBe(
      `${pad(local.getDate())}/${pad(local.getMonth() + 1)}/${local.getFullYear()} ${pad(local.getHours())}:${pad(local.getMinutes())}`,
    );
    expect(hoverTime(undefined)).toBe('—');
  });

  it('chooses the time ticks by span and counts in compact form', () => {
    const local = new Date(t0 * 1000);
    const pad = (n: number) => String(n).padStart(2, '0');
    expect(timeTicks([t0], 3 * H)).toEqual([`${pad(local.getHours())}:${pad(local.getMinutes())}`]);
    expect(timeTicks([t0 + 7], 120)).toEqual([`${pad(local.getHours())}:${pad(local.getMinutes())}:07`]);
    expect(timeTicks([t0], 5 * 24 * H)).toEqual([`${pad(local.getDate())}/${pad(local.getMonth() + 1)}`]);
    expect(countTicks([0, 1500, 46000, 1_500_000])).toEqual(['0', '1,5K', '46K', '1,5M']);
    // Where compact counts repeat, the same unit with more decimals.
    expect(countTicks([14000, 14300, 14600])).toEqual(['14,0K', '14,3K', '14,6K']);
    expect(countTicks([9_000_000, 9_050_000, 9_100_000])).toEqual(['9,00M', '9,05M', '9,10M']);
    expect(countTicks([1_000_000, 1_000_500, 1_001_000])).toEqual(['1.000.000', '1.000.500', '1.001.000']);
  });

  it.each([
    ['all scans drawn', series([point(0, 1), point(1, 2)]), '2 lần quét'],
    ['thinned', series([point(0, 1), point(1, 2)], 1234), '2 trên 1.234 lần quét (rút gọn đều, giữ lần đầu và lần cuối)'],
  ])('points note: %s', (_, s, want) => expect(pointsNote(s)).toBe(want));
});

describe('withAlpha', () => {
  it.each([
    ['#2ee6a6', 0.1, 'rgba(46, 230, 166, 0.1)'],
    [' #FF8A3D ', 0.5, 'rgba(255, 138, 61, 0.5)'],
    ['rgb(1, 2, 3)', 0.5, 'rgb(1, 2, 3)'],
    ['#abc', 0.5, '#abc'],
  ])('%s at %d', (c, a, want) => expect(withAlpha(c, a)).toBe(want));
});

describe('gainBasis', () => {
  // Measured at t0 + 100 h; the video's snapshots at the given hours.
  const measured = new Date((t0 + 100 * H) * 1000).toISOString();
  const at = (h: number) => new Date((t0 + h * H) * 1000).toISOString();
  const basis = (postedHour: number, pts: SeriesPoint[]) =>
    gainBasis({ points: pts, measured_at: measured, video: { posted_at: at(postedHour) } });

  it.each([
    // Posted 10 hours before the measurement: every view since posting,
    // even though the first drawn snapshot is only 4 hours old.
    ['posted within 24 hours', basis(90, [point(96, 100), point(100, 500)]), { kind: 'posted', hours: 10 }],
    // The latest snapshot 24 to 72 hours before, not an older or newer one.
    ['snapshot 26 hours before', basis(0, [point(20, 1), point(50, 2), point(74, 3), point(80, 4), point(100, 5)]),
      { kind: 'snapshot', hours: 26, at: at(74) }],
    // A snapshot that did not tell the views does not count.
    ['snapshot without views skipped', basis(0, [point(50, 2), { ...point(74, 3), views: null }, point(100, 5)]),
      { kind: 'snapshot', hours: 50, at: at(50) }],
    // First scanned 6 hours before: nothing to measure from, whatever the
    // line shows.
    ['first scan newer than 24 hours', basis(0, [point(94, 1000), point(100, 1500)]), { kind: 'none' }],
  ])('%s', (_, got, want) => expect(got).toEqual(want));
});
