// What the growth drawer shows, as pure functions over the series record:
// the chart's columns, the 24-hour band, axis and hover texts in the
// house's Vietnamese formats, and the figures above the chart.
import dayjs from 'dayjs';
import type { SeriesPoint, VideoSeries } from '../../api/types';
import { compact, decimal, number } from '../format';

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

/** What the 24-hour gain is measured against, as the program measures it:
 * a video posted within the 24 hours before the measurement gains all its
 * views since posting; an older one gains from its latest snapshot that
 * knows the views between 72 and 24 hours before the measurement; without
 * such a snapshot there is nothing to measure from. `hours` is the span
 * in whole hours (at least 1). */
export type GainBasis =
  | { kind: 'posted'; hours: number }
  | { kind: 'snapshot'; hours: number; at: string }
  | { kind: 'none' };

export function gainBasis(s: Pick<VideoSeries, 'points' | 'measured_at'> & { video: { posted_at: string } }): GainBasis {
  const end = Date.parse(s.measured_at);
  if (!Number.isFinite(end)) return { kind: 'none' };
  const hoursTo = (t: number) => Math.max(1, Math.round((end - t) / 3_600_000));
  const posted = Date.parse(s.video.posted_at);
  if (Number.isFinite(posted) && posted > end - DAY * 1000) return { kind: 'posted', hours: hoursTo(posted) };
  let base: SeriesPoint | null = null;
  for (const p of s.points ?? []) {
    const t = Date.parse(p.at);
    if (typeof p.views !== 'number' || !(t >= end - 3 * DAY * 1000 && t <= end - DAY * 1000)) continue;
    if (!base || t > Date.parse(base.at)) base = p;
  }
  return base ? { kind: 'snapshot', hours: hoursTo(Date.parse(base.at)), at: base.at } : { kind: 'none' };
}

/** The span line under the gain figure. */
export function gainSpan(b: GainBasis): string {
  if (b.kind === 'posted') return `từ lúc đăng (${b.hours} giờ)`;
  if (b.kind === 'snapshot') return `so với lần quét ${dayjs(b.at).format('HH:mm DD/MM')} (${b.hours} giờ)`;
  return 'chưa có lần quét cách đây 24 giờ';
}

/** "+12.345 view từ lúc đăng (10 giờ)" or, without a gain, "không tăng …". */
export function gainText(gain: number, b: GainBasis): string {
  if (b.kind === 'none') return 'chưa đo được mức tăng 24 giờ (chưa có lần quét cách đây 24 giờ)';
  return gain > 0 ? `+${number(gain)} view ${gainSpan(b)}` : `không tăng ${gainSpan(b)}`;
}

/** Tick texts of the time axis: with seconds over spans below ten
 * minutes, hours and minutes up to two days, else day/month. */
export function timeTicks(ticks: number[], span: number): string[] {
  const fmt = span < 600 ? 'HH:mm:ss' : span <= 2 * DAY ? 'HH:mm' : 'DD/MM';
  return ticks.map((t) => dayjs(t * 1000).format(fmt));
}

/** A count in the unit compact() would use for `unitOf`, with `digits`
 * decimals: 9.050.000 with 2 → "9,05M". */
function inUnit(v: number, unitOf: number, digits: number): string {
  if (unitOf >= 1_000_000) return `${decimal(v / 1_000_000, digits)}M`;
  if (unitOf >= 1_000) return `${decimal(v / 1_000, digits)}K`;
  return number(v);
}

/** Tick texts of a counter axis, in the counts' one format: compact
 * counts (1,5M, 46K); where those would repeat (9,05M and 9,1M both read
 * 9,1M), the same unit with one or two more decimals; failing that the
 * full numbers (14.300, 14.600). */
export function countTicks(ticks: number[]): string[] {
  const distinct = (xs: string[]) => new Set(xs).size === xs.length;
  const short = ticks.map((v) => compact(v));
  if (distinct(short)) return short;
  const top = Math.max(...ticks.map(Math.abs));
  for (const digits of [1, 2, 3]) {
    const finer = ticks.map((v) => inUnit(v, top, digits));
    if (distinct(finer)) return finer;
  }
  return ticks.map((v) => number(v));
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
