import { describe, expect, it } from 'vitest';
import type { SeriesPoint, Video, VideoSeries } from '../../api/types';
import {
  columns, countTicks, gainBand, gainText, hoverCount, hoverTime, pointsNote, seriesView, timeTicks, withAlpha,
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
    [1234567, '+1.234.567 view trong 24 giờ'],
    [1, '+1 view trong 24 giờ'],
    [0, 'không tăng trong 24 giờ'],
  ])('gain %d', (g, want) => expect(gainText(g)).toBe(want));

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
    expect(countTicks([14000, 14300, 14600])).toEqual(['14.000', '14.300', '14.600']);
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
