import { describe, expect, it } from 'vitest';
import {
  age, badgeColour, compact, dateTime, decimal, errorText, hookBadge, likeRate, number, relative, ruleSummary,
  sentenceCase, sincePosted,
} from './format';
import { chooseMain, unseenPill } from './choose';

describe('number', () => {
  it.each([
    [0, '0'], [999, '999'], [1000, '1.000'], [1234567, '1.234.567'], [-1234567, '-1.234.567'],
    [null, '0'], [undefined, '0'], [2.5, '2,5'], [1234.25, '1.234,25'],
  ])('%s → %s', (n, want) => expect(number(n as number)).toBe(want));
});

describe('compact', () => {
  it.each([
    [12_345_678, '12M'], [10_000_000, '10M'], [1_530_000, '1,5M'], [1_000_000, '1,0M'],
    [45_600, '46K'], [10_000, '10K'], [2_340, '2,3K'], [1_000, '1,0K'], [999, '999'], [0, '0'],
    // no carry into the next range
    [9_999, '10,0K'], [999_999, '1000K'],
    // exact halves go to the even digit, as the Telegram texts do
    [44_500, '44K'], [45_500, '46K'], [12_500_000, '12M'],
    [null, '0'],
  ])('%s → %s', (n, want) => expect(compact(n as number)).toBe(want));
});

describe('age', () => {
  it.each([
    [0, '0 phút'], [0.999, '60 phút'], [0.5, '30 phút'], [47.5, '48 giờ'], [47.6, '48 giờ'],
    [1, '1 giờ'], [48, '2,0 ngày'], [60, '2,5 ngày'],
  ])('%s h → %s', (h, want) => expect(age(h)).toBe(want));
});

describe('relative', () => {
  const now = new Date('2026-12-16T10:00:00Z');
  const ago = (s: number) => new Date(now.getTime() - s * 1000).toISOString();
  it.each([
    [30, 'vài giây trước'], [60, 'một phút trước'], [5 * 60, '5 phút trước'], [60 * 60, 'một giờ trước'],
    [3 * 3600, '3 giờ trước'], [30 * 3600, 'một ngày trước'], [3 * 86400, '3 ngày trước'],
    [40 * 86400, 'một tháng trước'], [400 * 86400, 'một năm trước'],
  ])('%s s ago → %s', (s, want) => expect(relative(ago(s), now)).toBe(want));
  it('future and absent', () => {
    expect(relative(new Date(now.getTime() + 2 * 3600_000).toISOString(), now)).toBe('2 giờ tới');
    expect(relative(null, now)).toBe('—');
    expect(relative('', now)).toBe('—');
  });
});

describe('dateTime', () => {
  it('formats local time and absent', () => {
    const t = new Date(2026, 0, 31, 22, 5).toISOString();
    expect(dateTime(t)).toBe('31/01/2026 22:05');
    expect(dateTime(null)).toBe('—');
  });
});

describe('ruleSummary', () => {
  const none = {
    max_age_hours: null, min_age_hours: null, min_likes: null, min_views: null, min_comments: null,
    min_like_velocity: null, min_view_gain: null, view_gain_hours: null,
  };
  it.each([
    [{}, '(chưa có điều kiện)'],
    [{ max_age_hours: 24, min_views: 100000 }, '≤24h & ≥100.000 view'],
    [{ min_view_gain: 50000 }, '+50.000 view/24h'],
    [{ min_view_gain: 50000, view_gain_hours: 6, min_age_hours: 72 }, '≥72h tuổi & +50.000 view/6h'],
    [{ view_gain_hours: 6 }, '(chưa có điều kiện)'],
    [{ min_likes: 2000, min_comments: 10, min_like_velocity: 2000 }, '≥2.000 tim & ≥10 bình luận & ≥2.000 tim/giờ'],
    [{ max_age_hours: 0 }, '≤0h'],
  ])('%j → %s', (r, want) => expect(ruleSummary({ ...none, ...r })).toBe(want));
});

describe('badgeColour', () => {
  // h = fold of (h*31 + code) mod 2^32, colour = h mod 8
  const ref = (s: string) => {
    let h = 0n;
    for (const ch of s) h = (h * 31n + BigInt(ch.charCodeAt(0))) % 4294967296n;
    return ['orange', 'grape', 'cyan', 'yellow', 'pink', 'indigo', 'lime', 'red'][Number(h % 8n)];
  };
  it.each([['', 'orange'], ['a', 'grape'], ['h', 'orange'], ['Nổ 24h', ref('Nổ 24h')], ['Tăng tốc', ref('Tăng tốc')],
    ['x'.repeat(200), ref('x'.repeat(200))], ['🔥 nổ', ref('🔥 nổ')]])('%s → %s', (name, want) => {
    expect(badgeColour(name)).toBe(want);
  });
});

describe('sentenceCase', () => {
  it.each([
    ['  XIN CHÀO. bạn ổn không?tôi ổn  ', 'Xin chào. Bạn ổn không?tôi ổn'],
    ['"quote first', '"quote first'],
    ['3.5 triệu view', '3.5 triệu view'],
    ['a.b c! d? e', 'A.b c! D? E'],
    ['ĐÂY LÀ MẸO', 'Đây là mẹo'],
    ['', ''],
  ])('%j → %j', (text, want) => expect(sentenceCase(text)).toBe(want));
});

describe('errorText', () => {
  it.each([
    ['chuỗi lỗi', 'chuỗi lỗi'], [new Error('lỗi kết nối'), 'lỗi kết nối'], [{ a: 1 }, '{"a":1}'], [42, '42'],
  ])('%j', (e, want) => expect(errorText(e)).toBe(want));
});

describe('likeRate', () => {
  it.each([
    [7.25, 'delta', '7,3', 'primary'],
    [1234.6, 'delta', '1,2K', 'primary'],
    [5, 'since_post', '5,0*', 'muted'],
    [12, 'since_post', '12*', 'muted'],
    [9.96, 'delta', '10,0', 'primary'],
  ])('%s %s → %s', (v, kind, text, tone) => {
    expect(likeRate(v, kind)).toMatchObject({ text, tone });
  });
  it.each([[0, 'delta'], [5, 'none'], [5, ''], [null, 'delta']])('%s %s → none', (v, kind) => {
    expect(likeRate(v as number, kind)).toBeNull();
  });
  it('tooltips', () => {
    expect(likeRate(3, 'delta')?.tooltip).toBe('Đo giữa 2 lần quét cách ≥45 phút');
    expect(likeRate(3, 'since_post')?.tooltip).toBe('Ước tính = tim ÷ tuổi video (chưa đủ 2 lần quét)');
  });
});

describe('hookBadge', () => {
  it.each([
    ['ok', 'Câu hỏi', 'hook?', { text: 'Câu hỏi', color: 'velmora', tooltip: 'hook?' }],
    ['ok', '', 'hook?', { text: 'có hook', color: 'velmora', tooltip: 'hook?' }],
    ['pending', '', '', { text: 'đang bóc', color: 'blue' }],
    ['running', '', '', { text: 'đang bóc', color: 'blue' }],
    ['music', '', '', { text: 'không lời', color: 'gray' }],
    ['fail', '', 'không tải được phụ đề', { text: 'lỗi', color: 'red', tooltip: 'không tải được phụ đề' }],
  ])('%s', (status, label, text, want) => expect(hookBadge(status, label, text)).toEqual(want));
  it.each([[''], ['other'], [null]])('%s → none', (s) => expect(hookBadge(s, 'x', 'y')).toBeNull());
});

describe('sincePosted', () => {
  const now = Date.parse('2026-12-16T10:00:00Z');
  const ago = (min: number) => new Date(now - min * 60_000).toISOString();
  it.each([[20, '1 giờ'], [90, '2 giờ'], [47 * 60, '47 giờ'], [48 * 60, '2 ngày'], [84 * 60, '4 ngày']])(
    '%s min → %s', (m, want) => expect(sincePosted(ago(m), now)).toBe(want));
});

describe('chooseMain', () => {
  const st = (db_ready: boolean, tools_ready: boolean) => ({ db_ready, tools_ready });
  it.each([
    [null, 'alerts', { kind: 'page', page: 'alerts' }],
    [st(false, true), 'dashboard', { kind: 'database' }],
    [st(false, false), 'settings', { kind: 'database' }],
    [st(true, false), 'videos', { kind: 'tools' }],
    [st(true, false), 'settings', { kind: 'page', page: 'settings' }],
    [st(true, true), 'logs', { kind: 'page', page: 'logs' }],
  ] as const)('%j on %s', (status, page, want) => expect(chooseMain(status, page)).toEqual(want));
});

describe('unseenPill', () => {
  it.each([[0, null], [-1, null], [1, '1'], [99, '99'], [100, '99+'], [150, '99+']])('%s → %s', (n, want) =>
    expect(unseenPill(n)).toBe(want));
});

describe('decimal', () => {
  it.each([
    [1334, 1, '1.334,0'],
    [3.46, 1, '3,5'],
    [2.25, 1, '2,2'],
    [1234567.891, 2, '1.234.567,89'],
    [-1500.25, 1, '-1.500,2'],
    [-0.01, 1, '0,0'],
    [Number.NaN, 1, '0,0'],
  ])('%s with %d → %s', (x, digits, want) => expect(decimal(x, digits)).toBe(want));
});
