// What the growth drawer shows, as pure functions over the series record:
// the chart's columns, the 24-hour band, axis and hover texts in the
// house's Vietnamese formats, and the figures above the chart.
import dayjs from 'dayjs';
import type { SeriesPoint, VideoSeries } from '../../api/types';
import { compact, number } from '../format';

const DAY = 24 * 3600;

/** What the drawer body shows for a loaded series. */
export type SeriesView = 'empty' | 'single' | 'chart';

export function seriesView(s: VideoSeries): SeriesView {
  const n = (s.points ?? []).length;
  return n === 0 ? 'empty' : n === 1 ? 'single' : 'chart';
}

/** The chart's data: times in seconds, then views, then likes. A counter
 * the scan did not tell is null, a gap in its curve (never a fall to 0). */
export function columns(points: SeriesPoint[] | null): [number[], (number | null)[], (number | null)[]] {
  const xs: number[] = [];
  const views: (number | null)[] = [];
  const likes: (number | null)[] = [];
  for (const p of points ?? []) {
    const t = Date.parse(p.at);
    if (!Number.isFinite(t)) continue;
    xs.push(t / 1000);
    views.push(typeof p.views === 'number' ? p.views : null);
    likes.push(typeof p.likes === 'number' ? p.likes : null);
  }
  return [xs, views, likes];
}

/** The last 24 hours before the measurement, cut to the drawn range; null
 * when the range lies wholly before it. */
export function gainBand(measuredAt: string, xs: number[]): { from: number; to: number } | null {
  const end = Date.parse(measuredAt) / 1000;
  if (!Number.isFinite(end) || xs.length === 0) return null;
  const first = xs[0];
  const last = xs[xs.length - 1];
  const from = Math.max(end - DAY, first);
  const to = Math.min(end, last);
  return from < to ? { from, to } : null;
}

/** "+12.345 view trong 24 giờ" or, without a gain, "không tăng trong 24 giờ". */
export function gainText(gain: number): string {
  return gain > 0 ? `+${number(gain)} view trong 24 giờ` : 'không tăng trong 24 giờ';
}

/** Tick texts of the time axis: with seconds over spans below ten
 * minutes, hours and minutes up to two days, else day/month. */
export function timeTicks(ticks: number[], span: number): string[] {
  const fmt = span < 600 ? 'HH:mm:ss' : span <= 2 * DAY ? 'HH:mm' : 'DD/MM';
  return ticks.map((t) => dayjs(t * 1000).format(fmt));
}

/** Tick texts of a counter axis: compact counts (1,5M, 46K), or the full
 * numbers where compact ones would repeat (14.300 and 14.600 are both 14K). */
export function countTicks(ticks: number[]): string[] {
  const short = ticks.map((v) => compact(v));
  return new Set(short).size === short.length ? short : ticks.map((v) => number(v));
}

/** Hover texts: the snapshot's time and its counters, dotted thousands. */
export function hoverTime(t: number | null | undefined): string {
  return typeof t === 'number' && Number.isFinite(t) ? dayjs(t * 1000).format('DD/MM/YYYY HH:mm') : '—';
}
export function hoverCount(v: number | null | undefined): string {
  return typeof v === 'number' && Number.isFinite(v) ? number(v) : '—';
}

/** The line under the chart: how many scans it is drawn from. */
export function pointsNote(s: VideoSeries): string {
  const shown = (s.points ?? []).length;
  if (s.total > shown) return `${number(shown)} trên ${number(s.total)} lần quét (rút gọn đều, giữ lần đầu và lần cuối)`;
  return `${number(s.total)} lần quét`;
}

/** The figures above the chart: the latest snapshot's counters. */
export function latest(s: VideoSeries): SeriesPoint | null {
  const pts = s.points ?? [];
  return pts.length ? pts[pts.length - 1] : null;
}

/** A "#rrggbb" colour at the given opacity, for canvas fills; other
 * colour texts are returned as they are. */
export function withAlpha(colour: string, a: number): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour.trim());
  if (!m) return colour;
  const [r, g, b] = [m[1], m[2], m[3]].map((h) => parseInt(h, 16));
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}
