import { describe, expect, it } from 'vitest';
import { blips, intervalFigure, labelBox, placedLabels } from './scope';

const ch = (handle: string, viral_count: number, enabled = true) => ({ handle, viral_count, enabled });
const dist = (b: { x: number; y: number }) => Math.hypot(b.x - 120, b.y - 120);

describe('scope blips', () => {
  it('draws at most 12 of 20 enabled channels, skipping disabled ones', () => {
    const list = [ch('off', 9, false), ...Array.from({ length: 20 }, (_, i) => ch(`k${i}`, i))];
    const b = blips(list);
    expect(b).toHaveLength(12);
    expect(b[0].handle).toBe('k0');
    expect(b[11].handle).toBe('k11');
  });
  it('places the hottest channel 25 from the centre with radius 10.2, a quiet one on 100 with 2.6', () => {
    const [hot, half, quiet] = blips([ch('hot', 8), ch('half', 4), ch('quiet', 0)]);
    expect(dist(hot)).toBeCloseTo(25);
    expect(hot.r).toBeCloseTo(10.2);
    expect(hot.hot).toBe(true);
    expect(dist(half)).toBeCloseTo(60);
    expect(half.r).toBeCloseTo(6.6);
    expect(dist(quiet)).toBeCloseTo(100);
    expect(quiet.r).toBeCloseTo(2.6);
    expect(quiet.hot).toBe(false);
  });
  it('starts at the top and goes round clockwise, blinking 0.45 s apart', () => {
    const b = blips([ch('a', 0), ch('b', 0), ch('c', 0), ch('d', 0)]);
    expect(b[0].x).toBeCloseTo(120);
    expect(b[0].y).toBeCloseTo(20);
    expect(b[1].x).toBeCloseTo(220);
    expect(b[1].y).toBeCloseTo(120);
    expect(b.map((x) => x.delay)).toEqual([0, 0.45, 0.9, 1.35].map((d) => expect.closeTo(d)));
  });
  it('cuts labels to 15 characters and draws nothing without channels', () => {
    expect(blips([ch('abcdefghijklmnopq', 1)])[0].label).toBe('abcdefghijklmno');
    expect(blips([])).toEqual([]);
  });
});

describe('scope labels', () => {
  it('keep every label of a few channels far apart', () => {
    const list = blips([ch('mot', 0), ch('hai', 0), ch('ba', 0), ch('bon', 0)]);
    expect(placedLabels(list)).toEqual(new Set(['mot', 'hai', 'ba', 'bon']));
  });

  it('leave out colliding labels, keeping the hottest channel', () => {
    // Twelve channels with as many hits sit on one small ring near the
    // centre, their labels over each other; the hottest is drawn first.
    const list = blips([...Array.from({ length: 11 }, (_, i) => ch(`kenhreviewso${i}`, 5)), ch('nongnhat', 6)]);
    const placed = placedLabels(list);
    expect(placed.has('nongnhat')).toBe(true);
    expect(placed.size).toBeLessThan(list.length);
    expect(placed.size).toBeGreaterThan(0);
    const boxes = list.filter((b) => placed.has(b.handle)).map(labelBox);
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i];
        const b = boxes[j];
        expect(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1).toBe(false);
      }
    }
  });
});

describe('interval figure', () => {
  it.each([
    [30, '', '1 giờ/lượt'],
    [20, '', '0 giờ/lượt'],
    [720, ' ', '12 giờ/lượt'],
    [30, '22:00', '1 lượt/ngày'],
    [30, '0:30', '1 lượt/ngày'],
    [90, '25:00', '2 giờ/lượt'],
  ])('%d min, clock %j → %s', (scan_interval_min, report_at, want) => {
    expect(intervalFigure({ scan_interval_min, report_at })).toBe(want);
  });
});
