import { describe, expect, it } from 'vitest';
import type { HookStat } from '../../api/types';
import { missingSpeechTools, patternLabel, patternOptions, sourceLabel, statLine } from './logic';

const s = (label: string, o: Partial<HookStat> = {}): HookStat => ({
  label, count: 1, avg_views: 0, avg_likes: 0, trending_count: 0, example: '', ...o,
});

describe('hook page', () => {
  it('patterns come from the statistics, distinct, non-empty, in order', () => {
    expect(patternOptions([s('Câu hỏi'), s(''), s('Khác'), s('Câu hỏi'), s('Gây sốc')])).toEqual([
      { value: '', label: 'Mọi khuôn hook' },
      { value: 'Câu hỏi', label: 'Câu hỏi' },
      { value: 'Khác', label: 'Khác' },
      { value: 'Gây sốc', label: 'Gây sốc' },
    ]);
    expect(patternOptions([])).toEqual([{ value: '', label: 'Mọi khuôn hook' }]);
  });
  it.each([['asr', 'phụ đề ASR'], ['whisper', 'whisper'], ['manual', 'manual'], ['', '']])('source %j', (src, want) =>
    expect(sourceLabel(src)).toBe(want));
  it.each([['', 'Khác'], ['Câu hỏi', 'Câu hỏi']])('label %j', (l, want) => expect(patternLabel(l)).toBe(want));
  it('statistics line rounds the averages before the compact form', () => {
    expect(statLine(s('x', { avg_views: 45_499.6, avg_likes: 1_249.5, trending_count: 3 }))).toBe('TB 46K view · 1,2K tim · 3 từng trending');
    expect(statLine(s('x'))).toBe('TB 0 view · 0 tim · 0 từng trending');
  });
});

describe('missingSpeechTools', () => {
  it.each([
    ['video không có phụ đề; thiếu whisper-cli hoặc model để bóc dự phòng', true],
    ['video không có phụ đề tự động; thiếu whisper-cli hoặc model để bóc dự phòng', true],
    ['yt-dlp: HTTP Error 403', false],
    ['', false],
  ])('%j → %s', (text, want) => expect(missingSpeechTools(text)).toBe(want));
});
