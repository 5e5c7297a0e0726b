import { describe, expect, it } from 'vitest';
import type { AnalysisRun, AnalysisStatus, ScriptGroup } from '../../api/types';
import {
  groupsFor, groupsTitle, lastRunParts, monthsOf, openingChannel, percent, phaseLabel, progressCounts, progressValue, ratioText,
  showProgress, startText, topNOf,
} from './logic';

const g = (id: number, threshold: number, n_videos: number): ScriptGroup => ({
  id, channel_id: 1, threshold, rep_video_id: id, opening: '', words: 100, text: '', label: '', n_videos,
  total_views: 0, avg_views: 0, videos: null, created_at: '',
});

describe('95 / 80 views', () => {
  const groups = [g(1, 0.95, 3), g(2, 0.95, 1), g(3, 0.951, 2), g(4, 0.8, 5), g(5, 0.79, 1), g(6, 0.85, 1), g(7, 0.5, 9)];
  it.each([
    ['95', [1, 2, 3], 'Kịch bản thật của @an: 3 bản (2 bản được nhân bản, phủ 5 video)'],
    ['80', [4, 5], 'Kịch bản thật của @an: 2 bản (1 bản được nhân bản, phủ 5 video)'],
  ] as const)('view %s picks its groups from the loaded list', (view, ids, title) => {
    const shown = groupsFor(groups, view);
    expect(shown.map((x) => x.id)).toEqual(ids);
    expect(groupsTitle('an', shown)).toBe(title);
  });
  it('no group holds more than one video: no parenthesis', () => {
    expect(groupsTitle('an', [g(1, 0.95, 1)])).toBe('Kịch bản thật của @an: 1 bản');
    expect(groupsTitle('an', [])).toBe('Kịch bản thật của @an: 0 bản');
  });
});

describe('pair texts', () => {
  it.each([[3.46, '3,5×'], [1, '1,0×'], [12.04, '12,0×'], [2.25, '2,2×'], [1334, '1.334,0×'], [25431.26, '25.431,3×']])('ratio %s → %s', (r, want) => expect(ratioText(r)).toBe(want));
  it.each([[0.756, '76%'], [0.4, '40%'], [1, '100%'], [0.655, '66%']])('similarity %s → %s', (x, want) => expect(percent(x)).toBe(want));
});

describe('controls', () => {
  it.each([['', 20], ['abc', 20], [0, 1], [600, 500], [50, 50], [7.6, 8]] as const)('top N %j → %d', (v, want) =>
    expect(topNOf(v)).toBe(want));
  it.each([['', 0], ['x', 0], [6, 6], [200, 120], [-3, 0]] as const)('months %j → %d', (v, want) => expect(monthsOf(v)).toBe(want));
  it.each([
    [20, 6, 'Top 20 video view cao nhất trong 6 tháng — phụ đề ASR trước, không có thì whisper (vài phút/video), chạy lần lượt.'],
    [100, 0, 'Top 100 video view cao nhất mọi thời gian — phụ đề ASR trước, không có thì whisper (vài phút/video), chạy lần lượt.'],
  ])('start notice for %d / %d', (n, m, want) => expect(startText(n, m)).toBe(want));
});

describe('progress', () => {
  const st = (o: Partial<AnalysisStatus>): AnalysisStatus => ({
    running: false, phase: 'idle', channel_id: 1, channel_handle: 'an', top_n: 20, months: 6, total: 20, done: 5,
    ok: 3, music: 1, fail: 1, cached: 0, current: '', groups_95: 0, groups_80: 0, error: '', started_at: null,
    finished_at: null, ...o,
  });
  it.each([
    [st({ phase: 'transcribe', running: true, channel_id: 1 }), 2, true],
    [st({ phase: 'group', running: true, channel_id: 1 }), 1, true],
    [st({ phase: 'done', running: false, channel_id: 1 }), 1, true],
    [st({ phase: 'done', running: false, channel_id: 1 }), 2, false],
    [st({ phase: 'idle', running: false, channel_id: 0 }), 0, false],
    [null, 1, false],
  ])('card %#', (s, channel, want) => expect(showProgress(s, channel)).toBe(want));
  it('counts and bar', () => {
    expect(progressCounts(st({}))).toBe('5/20 video · 3 có lời · 1 nhạc nền · 1 lỗi');
    expect(progressCounts(st({ cached: 4 }))).toBe('5/20 video · 3 có lời · 1 nhạc nền · 1 lỗi · 4 có sẵn từ trước');
    expect(progressValue({ done: 5, total: 20 })).toBe(25);
    expect(progressValue({ done: 0, total: 0 })).toBe(0);
  });
  it.each([
    ['transcribe', 'Đang bóc lời'], ['group', 'Đang gộp kịch bản'], ['done', 'Phân tích xong'], ['cancelled', 'Đã dừng'],
    ['error', 'Phân tích lỗi'], ['other', 'other'],
  ])('phase %s', (p, want) => expect(phaseLabel(p)).toBe(want));
});

describe('last run line', () => {
  const run: AnalysisRun = {
    channel_id: 1, top_n: 50, months: 0, total: 50, ok: 40, music: 8, fail: 2, groups_95: 31, groups_80: 25,
    finished_at: new Date(2026, 11, 15, 21, 4).toISOString(),
  };
  it('reads as one line with two bold parts', () => {
    const parts = lastRunParts(run);
    expect(parts.map((p) => p.text).join('')).toBe(
      'Lần gần nhất (15/12/2026 21:04): top 50 · mọi thời gian · 50 video → 40 có lời · 8 nhạc nền · 2 lỗi → 31 kịch bản thật (≥95%) · 25 cùng khung (≥80%)',
    );
    expect(parts.filter((p) => p.bold).map((p) => p.text)).toEqual(['40 có lời', '31 kịch bản thật']);
    expect(lastRunParts({ ...run, months: 6 })[0].text).toContain('top 50 · 6 tháng · ');
  });
});

describe('openingChannel', () => {
  const channels = [{ id: 1 }, { id: 2 }, { id: 3 }];
  const none = { address: 0, running: 0, hot: [], lastAnalysed: 0 };
  const hot = [{ id: 1, viral_count: 0 }, { id: 3, viral_count: 4 }, { id: 2, viral_count: 7 }, { id: 9, viral_count: 50 }];
  it.each([
    ['the first listed without other hints', channels, none, 1],
    ['the most hot videos, ignoring unknown channels', channels, { ...none, hot }, 2],
    ['the address first', channels, { ...none, hot, address: 3 }, 3],
    ['an unknown address ignored', channels, { ...none, hot, address: 42 }, 2],
    ['a running analysis before hot videos', channels, { ...none, hot, running: 1 }, 1],
    ['the last analysed when nothing is hot', channels, { ...none, hot: [{ id: 2, viral_count: 0 }], lastAnalysed: 3 }, 3],
    ['nothing without channels', [], { ...none, hot, address: 2 }, 0],
  ])('%s', (_, cs, o, want) => expect(openingChannel(cs, o)).toBe(want));
});
