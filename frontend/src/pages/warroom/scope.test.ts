import { describe, expect, it } from 'vitest';
import { blips } from './scope';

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
