// The quick lookup's period and order filters and its figures.
import type { QuickVideo } from '../../api/types';
import { number } from '../../shared/format';

export type Period = '7' | '30' | '90' | 'all';
export type Order = 'views' | 'posted' | 'likes';

export function filterVideos(videos: QuickVideo[], period: Period, order: Order, now: number = Date.now()): QuickVideo[] {
  const days = period === 'all' ? 0 : Number(period);
  const from = days ? now - days * 86_400_000 : -Infinity;
  const kept = videos.filter((v) => Date.parse(v.posted_at) >= from);
  // A counter the listing did not tell sorts after every known one.
  const key = (v: QuickVideo) =>
    (order === 'views' ? v.views : order === 'likes' ? v.likes : Date.parse(v.posted_at)) ?? -1;
  return kept.sort((a, b) => key(b) - key(a));
}

export interface Figures {
  n: number;
  sum: number;
  avg: number;
  over100k: number;
  over1m: number;
}

export function figures(videos: QuickVideo[]): Figures {
  const n = videos.length;
  // The average is over the videos whose views are known.
  const known = videos.filter((v) => typeof v.views === 'number');
  const sum = known.reduce((s, v) => s + (v.views ?? 0), 0);
  return {
    n,
    sum,
    avg: known.length ? Math.round(sum / known.length) : 0,
    over100k: known.filter((v) => (v.views ?? 0) >= 100_000).length,
    over1m: known.filter((v) => (v.views ?? 0) >= 1_000_000).length,
  };
}

/** A counter's text, or "—" where the listing did not tell it. */
export function known(n: number | null | undefined, fmt: (n: number) => string): string {
  return typeof n === 'number' && Number.isFinite(n) ? fmt(n) : '—';
}

/** The more-button's text, or null when every row shows. */
export function moreLabel(total: number, visible: number): string | null {
  const remaining = total - visible;
  if (remaining <= 0) return null;
  return `Xem thêm ${Math.min(100, remaining)} video (còn ${number(remaining)})`;
}

/** The count field: an empty or invalid entry counts as 1000. */
export function lookupCount(v: number | string): number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.trunc(v) : 1000;
}
