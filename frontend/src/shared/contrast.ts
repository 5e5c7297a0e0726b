// Colour arithmetic for readable text: the contrast ratio of two colours
// as the accessibility guidelines define it, and the smallest deepening of
// a shade that makes text on it (or it on a surface) reach a ratio.

type Rgb = [number, number, number];

function rgb(hex: string): Rgb {
  const h = hex.replace('#', '');
  const full = h.length === 3 ? [...h].map((c) => c + c).join('') : h;
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as Rgb;
}

function hex(c: Rgb): string {
  return '#' + c.map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
}

/** `a` moved a fraction `t` of the way towards `b` (an opaque overlay of
 * `b` at opacity `t` on `a`). */
export function mix(a: string, b: string, t: number): string {
  const x = rgb(a);
  const y = rgb(b);
  return hex([0, 1, 2].map((i) => x[i] + (y[i] - x[i]) * t) as Rgb);
}

function luminance(c: string): number {
  const [r, g, b] = rgb(c).map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The contrast ratio of two opaque colours, 1 to 21. */
export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** The first colour on the way from `from` through `to` on to black, in
 * steps of 2 %, for which `reads` holds: the same hue as `from`, only as
 * much deeper as needed. */
export function deepen(from: string, to: string, reads: (c: string) => boolean): string {
  for (let i = 0; i <= 100; i += 2) {
    const c = mix(from, to, i / 100);
    if (reads(c)) return c;
  }
  for (let i = 2; i <= 100; i += 2) {
    const c = mix(to, '#000000', i / 100);
    if (reads(c)) return c;
  }
  return '#000000';
}
