import { describe, expect, it } from 'vitest';
import { DEFAULT_THEME, mergeMantineTheme } from '@mantine/core';
import { contrast, deepen, mix } from './shared/contrast';
import { cssVariablesResolver, LIGHT_SURFACES, READABLE, theme } from './theme';

const full = mergeMantineTheme(DEFAULT_THEME, theme);
const vars = cssVariablesResolver(full);
const light = vars.light as Record<string, string>;
const dark = vars.dark as Record<string, string>;
const NAVY = full.colors.dark[9];
const onColour = (v: string | undefined) =>
  v === 'var(--mantine-color-white)' ? '#ffffff' : v === 'var(--mantine-color-dark-9)' ? NAVY : `unknown ${v}`;

describe('contrast', () => {
  it.each([
    ['#ffffff', '#000000', 21],
    ['#12936a', '#ffffff', 3.88],
    ['#1fcf92', '#ffffff', 2.02],
    ['#f03e3e', '#fcebeb', 3.34],
  ])('%s on %s is %s:1', (a, b, want) => expect(contrast(a, b)).toBeCloseTo(want, 2));
});

describe('deepen', () => {
  // Each result reads, and the step before it (2 % less deep) does not: no
  // deeper than needed.
  it.each([
    ['#12936a', '#06543c', '#ffffff'],
    ['#0f9d6c', '#06543c', '#f4f7fb'],
    ['#ff6b6b', '#c92a2a', '#ffffff'],
    ['#f59f00', '#e67700', '#ffffff'],
  ])('%s towards %s on %s', (from, to, on) => {
    const reads = (c: string) => contrast(c, on) >= READABLE;
    const got = deepen(from, to, reads);
    expect(reads(got)).toBe(true);
    expect(reads(from)).toBe(false);
    const steps = [...Array(51).keys()].map((i) => mix(from, to, i / 50));
    const beyond = [...Array(50).keys()].map((i) => mix(to, '#000000', (i + 1) / 50));
    const path = [...steps, ...beyond];
    const at = path.indexOf(got);
    expect(at).toBeGreaterThan(0);
    expect(reads(path[at - 1])).toBe(false);
  });
});

describe('theme colours read in both schemes', () => {
  const names = Object.keys(full.colors);

  it.each(names)('%s: light scheme text, on white, the page and striped rows, plain and on its own tint', (name) => {
    const palette = full.colors[name];
    const text = light[`--mantine-color-${name}-text`] ?? palette[7];
    expect(light[`--mantine-color-${name}-light-color`] ?? palette[7]).toBe(text);
    for (const surface of LIGHT_SURFACES) {
      expect(contrast(text, surface)).toBeGreaterThanOrEqual(READABLE);
      expect(contrast(text, mix(surface, palette[7], 0.1))).toBeGreaterThanOrEqual(READABLE);
    }
  });

  it.each(names)('%s: text on its fill in both schemes', (name) => {
    const palette = full.colors[name];
    const lightFill = light[`--mantine-color-${name}-filled`] ?? palette[7];
    const darkFill = dark[`--mantine-color-${name}-filled`] ?? palette[5];
    expect(contrast(onColour(light[`--vm-on-${name}`]), lightFill)).toBeGreaterThanOrEqual(READABLE);
    expect(contrast(onColour(dark[`--vm-on-${name}`]), darkFill)).toBeGreaterThanOrEqual(READABLE);
  });

  it('the primary green keeps its bright fill in the dark scheme, with dark text on it', () => {
    expect(dark['--mantine-color-velmora-filled']).toBeUndefined();
    expect(dark['--vm-on-velmora']).toBe('var(--mantine-color-dark-9)');
    expect(dark['--mantine-primary-color-contrast']).toBe('var(--vm-on-velmora)');
    // In the light scheme: white text on a deeper green, still green.
    expect(light['--vm-on-velmora']).toBe('var(--mantine-color-white)');
    expect(light['--mantine-color-velmora-filled']).toMatch(/^#[0-9a-f]{6}$/);
  });

  it('red keeps white text in both schemes, on deeper reds', () => {
    expect(light['--vm-on-red']).toBe('var(--mantine-color-white)');
    expect(dark['--vm-on-red']).toBe('var(--mantine-color-white)');
    expect(dark['--mantine-color-red-filled']).toBeDefined();
  });

  it('links, error lines and dimmed text of the light scheme take the readable shades', () => {
    expect(light['--mantine-color-anchor']).toBe('var(--mantine-color-velmora-text)');
    expect(light['--mantine-color-error']).toBe('var(--mantine-color-red-text)');
    expect(light['--mantine-color-dimmed']).toBe('var(--vm-mut)');
  });
});

describe('filled variants', () => {
  const resolve = full.variantColorResolver;

  it.each(['velmora', 'red', 'yellow'])('%s: the text follows the scheme', (color) => {
    expect(resolve({ color, theme: full, variant: 'filled' }).color).toBe(`var(--vm-on-${color})`);
  });

  it('other variants and explicit shades are left as they are', () => {
    const light = resolve({ color: 'velmora', theme: full, variant: 'light' });
    expect(light.color).toBe('var(--mantine-color-velmora-light-color)');
    expect(resolve({ color: 'velmora.9', theme: full, variant: 'filled' }).color).toBe('var(--mantine-color-white)');
  });
});
