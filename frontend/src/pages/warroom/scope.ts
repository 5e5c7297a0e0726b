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
