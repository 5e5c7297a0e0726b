// Texts and choices of the channel-analysis page, as pure functions.
import type { AnalysisRun, AnalysisStatus, ScriptGroup } from '../../api/types';
import { dateTime, decimal } from '../../shared/format';

export type SimView = '95' | '80';

/** The groups of one similarity view: thresholds within 0.01 of 0.95 or 0.80. */
export function groupsFor(groups: ScriptGroup[], view: SimView): ScriptGroup[] {
  const t = view === '95' ? 0.95 : 0.8;
  return groups.filter((g) => Math.abs(g.threshold - t) <= 0.01 + 1e-9);
}

/** The groups card's title. */
export function groupsTitle(handle: string, shown: ScriptGroup[]): string {
  let title = `Kịch bản thật của @${handle}: ${shown.length} bản`;
  const multi = shown.filter((g) => g.n_videos > 1);
  if (multi.length > 0) {
    const videos = multi.reduce((n, g) => n + g.n_videos, 0);
    title += ` (${multi.length} bản được nhân bản, phủ ${videos} video)`;
  }
  return title;
}

/** A similarity as a whole percentage: 0.756 → "76%". */
export function percent(x: number): string {
  return `${Math.round(x * 100)}%`;
}

/** A pair's view ratio with one decimal and a decimal comma, thousands
 * dotted: 3.46 → "3,5×", 1334 → "1.334,0×". */
export function ratioText(r: number): string {
  return `${decimal(r, 1)}×`;
}

/** A whole number field: an empty or invalid entry gives the fallback, an
 * entry outside the bounds the nearest bound. */
export function wholeOr(v: number | string | null | undefined, fallback: number, min: number, max: number): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v.trim()) : NaN;
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}
export const topNOf = (v: number | string) => wholeOr(v, 20, 1, 500);
export const monthsOf = (v: number | string) => wholeOr(v, 0, 0, 120);

const PHASES: Record<string, string> = {
  transcribe: 'Đang bóc lời',
  group: 'Đang gộp kịch bản',
  done: 'Phân tích xong',
  cancelled: 'Đã dừng',
  error: 'Phân tích lỗi',
};
export function phaseLabel(phase: string): string {
  return PHASES[phase] ?? phase;
}

/** The progress card shows while an analysis runs, or for the channel its
 * finished status concerns. */
export function showProgress(s: AnalysisStatus | null, channelId: number): boolean {
  if (!s || !s.phase || s.phase === 'idle') return false;
  return s.running || s.channel_id === channelId;
}

export function progressCounts(s: AnalysisStatus): string {
  let t = `${s.done}/${s.total} video · ${s.ok} có lời · ${s.music} nhạc nền · ${s.fail} lỗi`;
  if (s.cached > 0) t += ` · ${s.cached} có sẵn từ trước`;
  return t;
}

export function progressValue(s: Pick<AnalysisStatus, 'done' | 'total'>): number {
  return s.total > 0 ? Math.min(100, (100 * s.done) / s.total) : 0;
}

export function monthsText(months: number): string {
  return months > 0 ? `${months} tháng` : 'mọi thời gian';
}

/** The start notice's text. */
export function startText(topN: number, months: number): string {
  return `Top ${topN} video view cao nhất ${months > 0 ? `trong ${months} tháng` : 'mọi thời gian'} — phụ đề ASR trước, không có thì whisper (vài phút/video), chạy lần lượt.`;
}

/** The pieces of the last-run line; the bold ones are marked. */
export function lastRunParts(r: AnalysisRun): { text: string; bold?: boolean }[] {
  return [
    { text: `Lần gần nhất (${dateTime(r.finished_at)}): top ${r.top_n} · ${monthsText(r.months)} · ${r.total} video → ` },
    { text: `${r.ok} có lời`, bold: true },
    { text: ` · ${r.music} nhạc nền · ${r.fail} lỗi → ` },
    { text: `${r.groups_95} kịch bản thật`, bold: true },
    { text: ` (≥95%) · ${r.groups_80} cùng khung (≥80%)` },
  ];
}

/** The opening column: the opening followed by "…". */
export function openingText(opening: string): string {
  return `${opening}…`;
}

/** The channel the page opens on: the one in the address; else the one
 * being analysed; else the one with the most hot videos in the war room's
 * window; else the last analysed; else the first listed. 0 without
 * channels. */
export function openingChannel(
  channels: readonly { id: number }[],
  o: { address: number; running: number; hot: readonly { id: number; viral_count: number }[]; lastAnalysed: number },
): number {
  const known = (id: number) => id > 0 && channels.some((c) => c.id === id);
  if (known(o.address)) return o.address;
  if (known(o.running)) return o.running;
  let best: { id: number; viral_count: number } | null = null;
  for (const c of o.hot) {
    if (c.viral_count > 0 && known(c.id) && (!best || c.viral_count > best.viral_count)) best = c;
  }
  if (best) return best.id;
  if (known(o.lastAnalysed)) return o.lastAnalysed;
  return channels[0]?.id ?? 0;
}
