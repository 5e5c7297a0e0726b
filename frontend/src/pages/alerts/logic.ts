// Texts and choices of the alerts page and the trend-rule editor, as pure
// functions.
import type { Alert, Rule } from '../../api/types';
import { age, compact, likeRate, number, relative } from '../../shared/format';

export interface TelegramBadge {
  label: string;
  color: 'velmora' | 'red' | 'blue' | 'gray';
  tooltip: string;
  /** Offer "Gửi lại Telegram". */
  resend: boolean;
}

const TELEGRAM: Record<string, { label: string; color: TelegramBadge['color'] }> = {
  sent: { label: 'Đã gửi', color: 'velmora' },
  failed: { label: 'Lỗi gửi', color: 'red' },
  skipped: { label: 'Chưa cấu hình', color: 'gray' },
};

/** What decides where a pending alert stands: the Telegram settings. */
export interface TelegramSetup {
  /** Bot token and chat id are both filled in. */
  configured: boolean;
  /** The daily report time "HH:MM", or null when the digest follows every scan run. */
  reportAt: string | null;
}

/** A daily clock time as the report clock reads it ("7:5" is 07:05), or null. */
export function reportClock(text: string): string | null {
  const m = /^(\d+):(\d+)$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return null;
  return `${String(h).padStart(2, '0')}:${String(min).padStart(2, '0')}`;
}

export function telegramSetup(s: { telegram_token: string; telegram_chat_id: string; report_at: string }): TelegramSetup {
  return {
    configured: s.telegram_token.trim() !== '' && s.telegram_chat_id.trim() !== '',
    reportAt: reportClock(s.report_at),
  };
}

const NOT_CONFIGURED = 'chưa cấu hình Telegram';
const NOT_CONFIGURED_TIP = 'Nhập Bot Token và Chat ID trong Cài đặt → Telegram';

/** The Telegram state badge of an alert: its label, colour, tooltip (the
 * error text, else an explanation) and whether it can be resent. "Đang gửi"
 * only while a message is on its way; a pending alert otherwise says what
 * it waits for, as far as the settings (`setup`, null while unknown) tell. */
export function telegramBadge(
  a: { telegram_status: string; telegram_error: string; telegram_sending?: boolean },
  setup: TelegramSetup | null,
): TelegramBadge {
  const status = a.telegram_status;
  const error = a.telegram_error;
  if (a.telegram_sending) return { label: 'Đang gửi', color: 'blue', tooltip: 'Đang gửi lên Telegram…', resend: false };
  if (status === 'skipped' && error === NOT_CONFIGURED) {
    // Passed over for want of settings; they may be there by now.
    const tooltip = setup?.configured ? 'Lúc gửi chưa cấu hình Telegram — bấm gửi lại' : NOT_CONFIGURED_TIP;
    return { label: 'Chưa cấu hình Telegram', color: 'gray', tooltip, resend: true };
  }
  if (status === 'pending') {
    if (!setup) return { label: 'Chờ gửi', color: 'gray', tooltip: 'Chờ gửi Telegram', resend: true };
    if (!setup.configured) return { label: 'Chưa cấu hình Telegram', color: 'gray', tooltip: NOT_CONFIGURED_TIP, resend: true };
    return setup.reportAt
      ? { label: `Chờ bản tin ${setup.reportAt}`, color: 'gray', tooltip: `Bản tin Telegram gửi lúc ${setup.reportAt} mỗi ngày`, resend: true }
      : { label: 'Chờ bản tin sau lượt quét', color: 'gray', tooltip: 'Bản tin Telegram gửi khi lượt quét xong', resend: true };
  }
  const known = TELEGRAM[status];
  const label = known?.label ?? status;
  return {
    label,
    color: known?.color ?? 'gray',
    tooltip: error || label,
    resend: status !== 'sent',
  };
}

/** The rule badge: the name, plus " ×n" when the alert fired more than once. */
export function ruleBadgeText(name: string, fireCount: number): string {
  return fireCount > 1 ? `${name} ×${fireCount}` : name;
}

/** "+25.000/6h" under the views, or null without a gain. */
export function viewGainText(gain: number, hours: number): string | null {
  return gain > 0 ? `+${number(gain)}/${hours}h` : null;
}

/** The kind of an alert's like rate: the video's kind ("delta" when empty)
 * when there is a rate, else "none". */
export function alertRateKind(velocity: number, videoKind: string | null | undefined): string {
  return velocity > 0 ? videoKind || 'delta' : 'none';
}

/** The notice of a rules run. */
export function runRulesText(n: number): string {
  return n > 0 ? `${n} cảnh báo mới` : 'Không có video nào mới trúng luật';
}

/** The question before deleting a rule: its alerts go with it. `count`
 * null while not known. */
export function deleteRuleText(name: string, count: number | null): string {
  const head = `Xóa luật “${name}”?`;
  if (count === null) return `${head} Các cảnh báo của luật này cũng bị xóa.`;
  if (count === 0) return `${head} Luật này chưa có cảnh báo nào.`;
  return `${head} ${number(count)} cảnh báo của luật này cũng bị xóa, không lấy lại được.`;
}

export const PERIODS = [
  { value: '1', label: '24 giờ qua' },
  { value: '7', label: '7 ngày qua' },
  { value: '30', label: '30 ngày qua' },
  { value: '0', label: 'Tất cả' },
];

// ---- rule editor ----

export type RuleField =
  | 'max_age_hours' | 'min_likes' | 'min_views' | 'min_comments' | 'min_like_velocity'
  | 'min_age_hours' | 'min_view_gain' | 'view_gain_hours';

export interface FieldSpec {
  key: RuleField;
  label: string;
  description?: string;
  min: number;
  max?: number;
}

export const RULE_FIELDS: FieldSpec[] = [
  { key: 'max_age_hours', label: 'Video đăng trong (giờ)', description: 'vd 24 = 1 ngày', min: 1 },
  { key: 'min_likes', label: 'Tim tối thiểu', min: 0 },
  { key: 'min_views', label: 'View tối thiểu', min: 0 },
  { key: 'min_comments', label: 'Bình luận tối thiểu', min: 0 },
  { key: 'min_like_velocity', label: 'Tốc độ tim (tim/giờ) tối thiểu', description: 'đo giữa 2 lần quét cách ≥45 phút', min: 0 },
  { key: 'min_age_hours', label: 'Video đăng cách đây ít nhất (giờ)', description: 'vd 168 = 7 ngày — bắt video cũ', min: 1 },
  { key: 'min_view_gain', label: 'View tăng thêm tối thiểu', description: 'so với lần quét cách ≥ N giờ', min: 0 },
  { key: 'view_gain_hours', label: '…trong N giờ gần nhất', description: 'để trống = 24; vd 48 = 2 ngày', min: 1, max: 720 },
];

/** A number field's value: a number, or text while empty or unfinished. */
export type FieldValue = number | string;

/** A condition field: a finite number is the condition, anything else
 * (empty, not a number) leaves it absent. */
export function conditionValue(v: FieldValue | null | undefined): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v !== 'string') return null;
  const t = v.trim();
  if (t === '') return null;
  // Text the field holds while typing, in the Vietnamese form: "." between
  // thousands, "," before decimals.
  if (!/^-?[\d.]*(,\d*)?$/.test(t) || !/\d/.test(t)) return null;
  const n = Number(t.replace(/\./g, '').replace(',', '.'));
  return Number.isFinite(n) ? n : null;
}

export type RuleFields = Record<RuleField, FieldValue>;

export function fieldsOf(r: Rule): RuleFields {
  const out = {} as RuleFields;
  for (const f of RULE_FIELDS) out[f.key] = r[f.key] ?? '';
  return out;
}

/** The rule as edited: every field through conditionValue. */
export function ruleOf(base: Rule, name: string, enabled: boolean, fields: RuleFields): Rule {
  const r: Rule = { ...base, name, enabled };
  for (const f of RULE_FIELDS) r[f.key] = conditionValue(fields[f.key]);
  return r;
}

/** The hours field only counts with a gain condition. */
export function gainHoursDisabled(fields: Pick<RuleFields, 'min_view_gain'>): boolean {
  return conditionValue(fields.min_view_gain) === null;
}

export function newRule(): Rule {
  return {
    id: 0,
    name: '',
    enabled: true,
    max_age_hours: 24,
    min_likes: null,
    min_views: 100_000,
    min_comments: null,
    min_like_velocity: null,
    min_age_hours: null,
    min_view_gain: null,
    view_gain_hours: null,
    created_at: null,
  };
}

export function dryRunHeading(count: number): string {
  return count === 0
    ? 'Hiện không có video nào khớp luật này.'
    : `${count} video đang khớp (tối đa 50, nhiều tim trước):`;
}

/** The width in pixels of a text in the page's font at a size and weight. */
export type TextWidth = (text: string, px: number, weight: number) => number;

/** Columns of the alerts table, in pixels; the video column takes the rest. */
export interface AlertColumns {
  at: number;
  cover: number;
  rule: number;
  views: number;
  likes: number;
  rate: number;
  age: number;
  telegram: number;
  actions: number;
}

/** The video column never gets narrower than this: the table scrolls sideways instead. */
export const VIDEO_COLUMN_MIN = 115;
// A cell's padding left and right; a small badge's padding and border; a
// small icon button and the gap before it.
const CELL_PAD = 20;
const BADGE_PAD = 18;
const ICON_BUTTON = 22 + 4;

/** Column widths of the alerts table as content-sized columns would have
 * them: each holds its header and the widest content of `alerts` (texts
 * that do not wrap), and the video column takes the rest. The table has
 * fixed columns so that they stay put while rows are added and dropped on
 * scrolling. */
export function alertColumnWidths(alerts: Alert[], width: TextWidth, now?: number, setup: TelegramSetup | null = null): AlertColumns {
  const widest = (texts: Iterable<string>, px: number, weight: number, extra = 0) => {
    let w = 0;
    for (const t of new Set(texts)) w = Math.max(w, width(t, px, weight) + extra * t.length);
    return w;
  };
  // Headers are bold; unseen rows semibold, so each text is measured so.
  const column = (header: string, ...content: number[]) => Math.ceil(Math.max(widest([header], 14, 700), ...content)) + CELL_PAD;
  // Badge texts: 10 px bold with 0.25 px letter spacing.
  const badge = (texts: Iterable<string>) => BADGE_PAD + widest(texts, 10, 700, 0.25);
  const telegram = alerts.map((a) => telegramBadge(a, setup));
  return {
    at: column('Lúc', widest(alerts.map((a) => relative(a.triggered_at, now)), 14, 600)),
    cover: 64,
    rule: column('Luật', badge(alerts.map((a) => ruleBadgeText(a.rule_name, a.fire_count)))),
    views: column(
      'View',
      widest(alerts.map((a) => number(a.views)), 14, 600),
      widest(alerts.map((a) => viewGainText(a.view_gain, a.view_gain_hours) ?? ''), 12, 600),
    ),
    likes: column('Tim', widest(alerts.map((a) => compact(a.likes)), 14, 600)),
    rate: column('Tim/giờ', widest(alerts.map((a) => likeRate(a.velocity, alertRateKind(a.velocity, a.video?.velocity_kind))?.text ?? ''), 14, 600)),
    age: column('Tuổi', widest(alerts.map((a) => age(a.age_hours)), 14, 600)),
    telegram: column('Telegram', ...telegram.map((t) => badge([t.label]) + (t.resend ? ICON_BUTTON : 0))),
    // The seen and chart buttons.
    actions: 2 * ICON_BUTTON - 4 + CELL_PAD,
  };
}
