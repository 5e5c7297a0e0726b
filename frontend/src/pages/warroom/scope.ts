// Geometry of the war room's scope: where each channel's blip sits.
export interface BlipChannel {
  handle: string;
  enabled: boolean;
  viral_count: number;
}

export interface Blip {
  handle: string;
  label: string;
  x: number;
  y: number;
  r: number;
  hot: boolean;
  delay: number; // seconds before the blink starts
}

export const SCOPE_CENTRE = 120;
export const MAX_BLIPS = 12;

export function blips(channels: BlipChannel[]): Blip[] {
  const shown = channels.filter((c) => c.enabled).slice(0, MAX_BLIPS);
  const n = shown.length;
  const max = Math.max(1, ...shown.map((c) => c.viral_count || 0));
  return shown.map((c, d) => {
    const hits = (c.viral_count || 0) > 0;
    const m = (c.viral_count || 0) / max;
    const angle = ((-90 + (d * 360) / n) * Math.PI) / 180;
    const dist = hits ? 25 + (1 - m) * 70 : 100;
    return {
      handle: c.handle,
      label: [...c.handle].slice(0, 15).join(''),
      x: SCOPE_CENTRE + dist * Math.cos(angle),
      y: SCOPE_CENTRE + dist * Math.sin(angle),
      r: hits ? 3 + 7.2 * m : 2.6,
      hot: hits,
      delay: 0.45 * d,
    };
  });
}

/** Approximate width of a label of `chars` characters in the scope's 8 px text. */
const CHAR_WIDTH = 4.6;
const LABEL_HEIGHT = 9;

interface Box {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

/** The label's box: centred above the blip, 4 px over its top. */
export function labelBox(b: Blip): Box {
  const w = [...b.label].length * CHAR_WIDTH;
  const base = b.y - b.r - 4;
  return { x0: b.x - w / 2, x1: b.x + w / 2, y0: base - LABEL_HEIGHT + 2, y1: base + 2 };
}

function overlaps(a: Box, b: Box): boolean {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

/** The handles whose labels are drawn: the hottest channels first, each
 * only where it collides with no label already placed. The others show
 * when their blip is hovered. */
export function placedLabels(list: readonly Blip[]): Set<string> {
  const order = list.map((b, i) => ({ b, i })).sort((x, y) => y.b.r - x.b.r || x.i - y.i);
  const placed: Box[] = [];
  const out = new Set<string>();
  for (const { b } of order) {
    const box = labelBox(b);
    if (placed.some((p) => overlaps(p, box))) continue;
    placed.push(box);
    out.add(b.handle);
  }
  return out;
}

/** A clock time "H:M" (hour 0..23, minute 0..59), as the scheduler reads it. */
function isClock(text: string): boolean {
  const m = /^\s*(\d{1,2}):(\d{1,2})\s*$/.exec(text);
  return !!m && Number(m[1]) <= 23 && Number(m[2]) <= 59;
}

/** The scan figure's interval: one run a day when a daily report clock is
 * set (the run starts an hour before it), else the period in whole hours. */
export function intervalFigure(s: { scan_interval_min: number; report_at: string }): string {
  if (isClock(s.report_at)) return '1 lượt/ngày';
  return `${Math.round(s.scan_interval_min / 60)} giờ/lượt`;
}
