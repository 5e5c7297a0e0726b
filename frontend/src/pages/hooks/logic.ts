// Texts and choices of the hook page, as pure functions.
import type { HookStat } from '../../api/types';
import { compact } from '../../shared/format';

/** "asr" → "phụ đề ASR", "whisper" → "whisper", anything else unchanged. */
export function sourceLabel(source: string): string {
  if (source === 'asr') return 'phụ đề ASR';
  if (source === 'whisper') return 'whisper';
  return source;
}

/** The pattern choice: "Mọi khuôn hook" and every distinct non-empty label
 * of the statistics, in their order. */
export function patternOptions(stats: HookStat[]): { value: string; label: string }[] {
  const out = [{ value: '', label: 'Mọi khuôn hook' }];
  const seen = new Set<string>();
  for (const s of stats) {
    if (!s.label || seen.has(s.label)) continue;
    seen.add(s.label);
    out.push({ value: s.label, label: s.label });
  }
  return out;
}

/** "TB 12K view · 1,5K tim · 3 từng trending". */
export function statLine(s: HookStat): string {
  return `TB ${compact(Math.round(s.avg_views))} view · ${compact(Math.round(s.avg_likes))} tim · ${s.trending_count} từng trending`;
}

/** The label shown for an "ok" hook: "Khác" when it has none. */
export function patternLabel(label: string): string {
  return label || 'Khác';
}

/** A failure for want of the speech-to-text tools (a video without
 * subtitles), which the settings' tool paths fix. */
export function missingSpeechTools(failure: string): boolean {
  return /whisper/i.test(failure);
}
