import { describe, expect, it } from 'vitest';
import { ruleSummary } from '../../shared/format';
import type { Alert } from '../../api/types';
import {
  alertColumnWidths, alertRateKind, conditionValue, dryRunHeading, fieldsOf, gainHoursDisabled, newRule, ruleBadgeText, ruleOf,
  deleteRuleText, reportClock, runRulesText, telegramBadge, telegramSetup, viewGainText,
} from './logic';
import type { TelegramBadge, TelegramSetup } from './logic';

describe('telegramBadge', () => {
  const beyond = 'ngoài top 20 của bảng xếp hạng — xem trong app';
  const daily: TelegramSetup = { configured: true, reportAt: '22:00' };
  const everyRun: TelegramSetup = { configured: true, reportAt: null };
  const unset: TelegramSetup = { configured: false, reportAt: '22:00' };
  const waitTip = 'Bản tin Telegram gửi lúc 22:00 mỗi ngày';
  const unsetTip = 'Nhập Bot Token và Chat ID trong Cài đặt → Telegram';
  it.each<[string, string, boolean, TelegramSetup | null, TelegramBadge]>([
    ['sent', 'trong bảng xếp hạng top 20', false, daily, { label: 'Đã gửi', color: 'velmora', tooltip: 'trong bảng xếp hạng top 20', resend: false }],
    ['sent', '', false, daily, { label: 'Đã gửi', color: 'velmora', tooltip: 'Đã gửi', resend: false }],
    ['failed', 'Bad Request: chat not found', false, daily, { label: 'Lỗi gửi', color: 'red', tooltip: 'Bad Request: chat not found', resend: true }],
    // Pending: what it waits for, never "being sent" unless it is.
    ['pending', '', false, daily, { label: 'Chờ bản tin 22:00', color: 'gray', tooltip: waitTip, resend: true }],
    ['pending', '', false, everyRun, { label: 'Chờ bản tin sau lượt quét', color: 'gray', tooltip: 'Bản tin Telegram gửi khi lượt quét xong', resend: true }],
    ['pending', '', false, unset, { label: 'Chưa cấu hình Telegram', color: 'gray', tooltip: unsetTip, resend: true }],
    ['pending', '', false, null, { label: 'Chờ gửi', color: 'gray', tooltip: 'Chờ gửi Telegram', resend: true }],
    ['pending', '', true, daily, { label: 'Đang gửi', color: 'blue', tooltip: 'Đang gửi lên Telegram…', resend: false }],
    // A resend on its way shows so over the old state.
    ['failed', 'Bad Request: chat not found', true, daily, { label: 'Đang gửi', color: 'blue', tooltip: 'Đang gửi lên Telegram…', resend: false }],
    ['skipped', 'chưa cấu hình Telegram', false, unset, { label: 'Chưa cấu hình Telegram', color: 'gray', tooltip: unsetTip, resend: true }],
    ['skipped', 'chưa cấu hình Telegram', false, daily, { label: 'Chưa cấu hình Telegram', color: 'gray', tooltip: 'Lúc gửi chưa cấu hình Telegram — bấm gửi lại', resend: true }],
    ['skipped', beyond, false, daily, { label: 'Chưa cấu hình', color: 'gray', tooltip: beyond, resend: true }],
    ['skipped', '', false, daily, { label: 'Chưa cấu hình', color: 'gray', tooltip: 'Chưa cấu hình', resend: true }],
    ['queued', '', false, daily, { label: 'queued', color: 'gray', tooltip: 'queued', resend: true }],
  ])('%s / %j, sending %s', (status, error, sending, setup, want) =>
    expect(telegramBadge({ telegram_status: status, telegram_error: error, telegram_sending: sending }, setup)).toEqual(want));

  it.each<[string, string | null]>([
    ['22:00', '22:00'],
    [' 7:5 ', '07:05'],
    ['0:00', '00:00'],
    ['24:00', null],
    ['12:60', null],
    ['12', null],
    ['', null],
    ['1a:00', null],
  ])('report time %j → %j', (text, want) => expect(reportClock(text)).toBe(want));

  it.each<[string, string, string, TelegramSetup]>([
    ['123:abc', '-100', '21:30', { configured: true, reportAt: '21:30' }],
    ['123:abc', '  ', '21:30', { configured: false, reportAt: '21:30' }],
    ['', '-100', '', { configured: false, reportAt: null }],
  ])('settings %j %j %j', (token, chat, at, want) =>
    expect(telegramSetup({ telegram_token: token, telegram_chat_id: chat, report_at: at })).toEqual(want));
});

describe('ruleBadgeText', () => {
  it.each([
    ['Nổ 24h', 1, 'Nổ 24h'],
    ['Nổ 24h', 0, 'Nổ 24h'],
    ['Nổ 24h', 2, 'Nổ 24h ×2'],
    ['Nổ 24h', 3, 'Nổ 24h ×3'],
  ])('%s fired %d times → %s', (name, n, want) => expect(ruleBadgeText(name, n)).toBe(want));
});

describe('alert cells and notices', () => {
  it.each([
    [25000, 6, '+25.000/6h'],
    [0, 24, null],
    [-5, 24, null],
  ])('gain %d over %dh → %s', (g, h, want) => expect(viewGainText(g, h)).toBe(want));
  it.each([
    [12.5, 'since_post', 'since_post'],
    [12.5, '', 'delta'],
    [12.5, null, 'delta'],
    [0, 'delta', 'none'],
  ])('rate %s with video kind %j → %s', (v, k, want) => expect(alertRateKind(v, k)).toBe(want));
  it.each([
    [3, '3 cảnh báo mới'],
    [0, 'Không có video nào mới trúng luật'],
  ])('rules run with %d new', (n, want) => expect(runRulesText(n)).toBe(want));
  it.each([
    [0, 'Hiện không có video nào khớp luật này.'],
    [7, '7 video đang khớp (tối đa 50, nhiều tim trước):'],
  ])('dry run of %d', (n, want) => expect(dryRunHeading(n)).toBe(want));
});

describe('conditionValue', () => {
  it.each([
    [24, 24], [0, 0], ['', null], ['   ', null], ['abc', null], ['1.000', 1000], ['2,5', 2.5], ['1.234,5', 1234.5],
    [Number.NaN, null], [null, null], ['12a', null],
  ] as const)('%j → %j', (v, want) => expect(conditionValue(v)).toBe(want));
});

describe('rule editor', () => {
  it('the template joins the age limit of 24 hours and at least 100.000 views', () => {
    expect(ruleSummary(newRule())).toBe('≤24h & ≥100.000 view');
    // A rule not yet saved has no creation time: the program refuses an empty one.
    expect(newRule()).toMatchObject({ id: 0, name: '', enabled: true, created_at: null });
  });
  it('clearing the gain disables the hours field and drops the gain but keeps the typed hours', () => {
    const fields = { ...fieldsOf(newRule()), min_view_gain: '', view_gain_hours: 48 };
    expect(gainHoursDisabled(fields)).toBe(true);
    const r = ruleOf(newRule(), 'Nổ lại', true, fields);
    expect(r.min_view_gain).toBeNull();
    expect(r.view_gain_hours).toBe(48);
    expect(ruleSummary(r)).toBe('≤24h & ≥100.000 view');
  });
  it('a gain enables the hours field and both reach the rule', () => {
    const fields = { ...fieldsOf(newRule()), max_age_hours: '', min_views: '', min_age_hours: 168, min_view_gain: 50000, view_gain_hours: '' };
    expect(gainHoursDisabled(fields)).toBe(false);
    const r = ruleOf({ ...newRule(), id: 7 }, 'Nổ lại', false, fields);
    expect(r).toMatchObject({ id: 7, enabled: false, max_age_hours: null, min_views: null, min_age_hours: 168, min_view_gain: 50000, view_gain_hours: null });
    expect(ruleSummary(r)).toBe('≥168h tuổi & +50.000 view/24h');
  });
  it('emptying every field leaves a rule without conditions', () => {
    const empty = Object.fromEntries(Object.keys(fieldsOf(newRule())).map((k) => [k, ''])) as ReturnType<typeof fieldsOf>;
    expect(ruleSummary(ruleOf(newRule(), 'x', true, empty))).toBe('(chưa có điều kiện)');
  });
});

describe('alertColumnWidths', () => {
  // A font where every character is half the size wide, one pixel more:
  // 8 px at 14 px, 7 px at 12 px, 6 px at 10 px.
  const width = (text: string, px: number) => [...text].length * (px / 2 + 1);
  const now = Date.parse('2026-12-16T12:00:00Z');
  const alert = (patch: Partial<Alert>): Alert => ({
    id: 1, video_id: 1, rule_id: 1, rule_name: 'Nổ 24h', rule_desc: '', triggered_at: '2026-12-16T11:55:00Z', views: 100000,
    likes: 4000, velocity: 1200, age_hours: 3, view_gain: 0, view_gain_hours: 24, fire_count: 1, telegram_status: 'sent',
    telegram_error: '', seen: false, video: { velocity_kind: 'delta' } as Alert['video'], ...patch,
  });
  // One everyday alert: "5 phút trước", "Nổ 24h" (6 × 6.25 px + the badge's
  // 18 px), "100.000" under "View", "4,0K", "1,2K" under "Tim/giờ", "3 giờ"
  // under "Tuổi", "Đã gửi" under "Telegram", each plus the cell's 20 px.
  const everyday = { at: 12 * 8 + 20, cover: 64, rule: 56 + 20, views: 7 * 8 + 20, likes: 4 * 8 + 20, rate: 7 * 8 + 20, age: 5 * 8 + 20, telegram: 8 * 8 + 20, actions: 68 };
  it.each<[string, Partial<Alert>[], Partial<typeof everyday>]>([
    ['no alerts: the headers', [], { at: 3 * 8 + 20, rule: 4 * 8 + 20, views: 4 * 8 + 20, likes: 3 * 8 + 20, age: 4 * 8 + 20 }],
    ['one everyday alert', [{}], {}],
    ['a month old', [{}, { triggered_at: '2026-11-14T12:00:00Z' }], { at: 15 * 8 + 20 }],
    // "Tăng tốc kênh lớn ×12": 21 × 6.25 px + 18 px.
    ['a long rule name', [{ rule_name: 'Tăng tốc kênh lớn', fire_count: 12 }], { rule: 150 + 20 }],
    ['nine-digit views', [{ views: 123456789 }], { views: 11 * 8 + 20 }],
    // "+1.234.567/24h" at 12 px.
    ['a gain wider than the views', [{ views: 1000, view_gain: 1234567, view_gain_hours: 24 }], { views: 14 * 7 + 20 }],
    ['likes of "1000K"', [{ likes: 999900 }], { likes: 5 * 8 + 20 }],
    ['"12,5 ngày" old', [{ age_hours: 300 }], { age: 9 * 8 + 20 }],
    // "Lỗi gửi": 7 × 6.25 + 18 px, then the resend button and its gap (26 px).
    ['a failed send offers resending', [{}, { telegram_status: 'failed' }], { telegram: 88 + 20 }],
    ['not configured', [{ telegram_status: 'skipped' }], { telegram: 126 + 20 }],
  ])('%s', (_name, patches, changed) => {
    expect(alertColumnWidths(patches.map(alert), width, now)).toEqual({ ...everyday, ...changed });
  });
  // "Chờ bản tin 22:00": 17 × 6.25 + 18 px, then the resend button (26 px).
  it('sizes the column for the waiting label the settings give', () => {
    const daily = { configured: true, reportAt: '22:00' };
    expect(alertColumnWidths([alert({ telegram_status: 'pending' })], width, now, daily).telegram).toBe(Math.ceil(17 * 6.25 + 18 + 26) + 20);
  });
});

describe('deleteRuleText', () => {
  it.each<[number | null, string]>([
    [1234, 'Xóa luật “Nổ 24h”? 1.234 cảnh báo của luật này cũng bị xóa, không lấy lại được.'],
    [1, 'Xóa luật “Nổ 24h”? 1 cảnh báo của luật này cũng bị xóa, không lấy lại được.'],
    [0, 'Xóa luật “Nổ 24h”? Luật này chưa có cảnh báo nào.'],
    [null, 'Xóa luật “Nổ 24h”? Các cảnh báo của luật này cũng bị xóa.'],
  ])('%j alerts', (n, want) => expect(deleteRuleText('Nổ 24h', n)).toBe(want));
});
