// Display formats shared by every page. Pure functions: the pages stay thin
// over them and the tables of cases in format.test.ts pin them down.
import dayjs from 'dayjs';
import relativeTime from 'dayjs/plugin/relativeTime';
import 'dayjs/locale/vi';
import type { Rule } from '../api/types';

dayjs.extend(relativeTime);
dayjs.locale('vi');

type Num = number | null | undefined;

function groupDigits(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

/** An integer with "." between thousands; absent counts as 0. A fraction
 * keeps up to two decimals after a decimal comma. */
export function number(n: Num): string {
  const v = typeof n === 'number' && Number.isFinite(n) ? n : 0;
  const sign = v < 0 ? '-' : '';
  const abs = Math.abs(v);
  if (Number.isInteger(abs)) return sign + groupDigits(abs.toFixed(0));
  const fixed = abs.toFixed(2).replace(/0+$/, '').replace(/\.$/, '');
  const [whole, frac] = fixed.split('.');
  const text = groupDigits(whole) + (frac ? ',' + frac : '');
  return text === '0' ? '0' : sign + text;
}

/** Fixed-point text as C's printf writes it: exact halves go to the even
 * digit (toFixed would round them up). */
export function printfFixed(x: number, digits: number): string {
  const scale = 10 ** digits;
  const scaled = x * scale;
  const floor = Math.floor(scaled);
  if (scaled - floor === 0.5 && floor / scale + 0.5 / scale === x) {
    const even = floor % 2 === 0 ? floor : floor + 1;
    return (even / scale).toFixed(digits);
  }
  return x.toFixed(digits);
}

/** A fraction with `digits` decimals after a comma and "." between
 * thousands: decimal(1334, 1) → "1.334,0". */
export function decimal(x: number, digits: number): string {
  const v = Number.isFinite(x) ? x : 0;
  const [whole, frac] = printfFixed(Math.abs(v), digits).split('.');
  const sign = v < 0 && /[1-9]/.test(whole + (frac ?? '')) ? '-' : '';
  return sign + groupDigits(whole) + (frac ? ',' + frac : '');
}

/** 12M, 1,5M, 46K, 2,3K, 999: the thresholds of the Telegram texts; no
 * carry into the next range (9.999 gives 10,0K). */
export function compact(n: Num): string {
  const x = typeof n === 'number' && Number.isFinite(n) ? n : 0;
  if (x >= 10_000_000) return printfFixed(x / 1_000_000, 0) + 'M';
  if (x >= 1_000_000) return printfFixed(x / 1_000_000, 1).replace('.', ',') + 'M';
  if (x >= 10_000) return printfFixed(x / 1_000, 0) + 'K';
  if (x >= 1_000) return printfFixed(x / 1_000, 1).replace('.', ',') + 'K';
  return String(Math.trunc(x));
}

function parse(t: string | null | undefined): dayjs.Dayjs | null {
  if (!t) return null;
  const d = dayjs(t);
  return d.isValid() ? d : null;
}

/** DD/MM/YYYY HH:mm in the local zone; "—" when absent. */
export function dateTime(t: string | null | undefined): string {
  const d = parse(t);
  return d ? d.format('DD/MM/YYYY HH:mm') : '—';
}

/** DD/MM/YYYY in the local zone; "—" when absent. */
export function shortDate(t: string | null | undefined): string {
  const d = parse(t);
  return d ? d.format('DD/MM/YYYY') : '—';
}

/** Time of day and day of month: "HH:mm DD/MM". */
export function clockDay(t: string | null | undefined): string {
  const d = parse(t);
  return d ? d.format('HH:mm DD/MM') : '—';
}

/** "5 phút trước", "2 giờ tới"; "—" when absent. `now` is for tests. */
export function relative(t: string | null | undefined, now?: Date | number): string {
  const d = parse(t);
  if (!d) return '—';
  return now === undefined ? d.fromNow() : d.from(dayjs(now));
}

function roundHalfAway(x: number): number {
  return Math.sign(x) * Math.round(Math.abs(x));
}

/** "N phút" below an hour, "N giờ" below two days, else "N,N ngày". */
export function age(hours: Num): string {
  const h = typeof hours === 'number' && Number.isFinite(hours) ? hours : 0;
  if (h < 1) return `${roundHalfAway(h * 60)} phút`;
  if (h < 48) return `${roundHalfAway(h)} giờ`;
  return `${printfFixed(h / 24, 1).replace('.', ',')} ngày`;
}

/** The conditions of a trend rule joined with " & ". */
export function ruleSummary(r: Pick<Rule,
  'max_age_hours' | 'min_age_hours' | 'min_likes' | 'min_views' | 'min_comments' |
  'min_like_velocity' | 'min_view_gain' | 'view_gain_hours'>): string {
  const parts: string[] = [];
  const has = (v: Num): v is number => typeof v === 'number' && Number.isFinite(v);
  if (has(r.max_age_hours)) parts.push(`≤${r.max_age_hours}h`);
  if (has(r.min_age_hours)) parts.push(`≥${r.min_age_hours}h tuổi`);
  if (has(r.min_likes)) parts.push(`≥${number(r.min_likes)} tim`);
  if (has(r.min_views)) parts.push(`≥${number(r.min_views)} view`);
  if (has(r.min_comments)) parts.push(`≥${number(r.min_comments)} bình luận`);
  if (has(r.min_like_velocity)) parts.push(`≥${number(r.min_like_velocity)} tim/giờ`);
  if (has(r.min_view_gain)) {
    parts.push(`+${number(r.min_view_gain)} view/${has(r.view_gain_hours) ? r.view_gain_hours : 24}h`);
  }
  return parts.length ? parts.join(' & ') : '(chưa có điều kiện)';
}

export const badgeColours = ['orange', 'grape', 'cyan', 'yellow', 'pink', 'indigo', 'lime', 'red'] as const;

/** A colour picked from a rule's name, stable across runs. */
export function badgeColour(name: string): (typeof badgeColours)[number] {
  let h = 0;
  for (const ch of name) {
    // For a character outside the Basic Multilingual Plane: its first UTF-16 unit.
    h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  }
  return badgeColours[h % 8];
}

const isSpace = (c: string) => /\s/u.test(c);
const isLetter = (c: string) => /\p{L}/u.test(c);

/** Sentence case for transcribed hooks: capitals only at the start and
 * after ".", "!" or "?" followed by a blank. */
export function sentenceCase(text: string | null | undefined): string {
  const chars = [...(text ?? '').trim().toLowerCase()];
  let start = true;
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i];
    if (start && !isSpace(c)) {
      if (isLetter(c)) chars[i] = c.toUpperCase();
      start = false;
    }
    if (c === '.' || c === '!' || c === '?') {
      start = i + 1 >= chars.length || isSpace(chars[i + 1]);
    }
  }
  return chars.join('');
}

/** The failure text of a rejected call as it arrives; anything else as JSON. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/** The first n characters (code points) of a text. */
export function firstChars(text: string | null | undefined, n: number): string {
  return [...(text ?? '')].slice(0, n).join('');
}

export interface LikeRate {
  text: string;
  tone: 'primary' | 'muted';
  tooltip: string;
}

/** The like-rate cell: "—" without a rate; one decimal below 10 (an exact
 * half rounds up); compact above; "*" marks an estimate from the video's age. */
export function likeRate(velocity: Num, kind: string | null | undefined): LikeRate | null {
  const v = typeof velocity === 'number' && Number.isFinite(velocity) ? velocity : 0;
  if (v === 0 || !kind || kind === 'none') return null;
  let text = v < 10 ? v.toFixed(1).replace('.', ',') : compact(Math.round(v));
  if (kind === 'since_post') text += '*';
  return {
    text,
    tone: kind === 'delta' ? 'primary' : 'muted',
    tooltip: kind === 'delta' ? 'Đo giữa 2 lần quét cách ≥45 phút' : 'Ước tính = tim ÷ tuổi video (chưa đủ 2 lần quét)',
  };
}

export interface HookBadge {
  text: string;
  color: 'velmora' | 'blue' | 'gray' | 'red';
  tooltip?: string;
}

/** The hook badge of a video; null draws a muted "—". */
export function hookBadge(status: string | null | undefined, label: string, text: string): HookBadge | null {
  switch (status) {
    case 'ok':
      return { text: label || 'có hook', color: 'velmora', tooltip: text };
    case 'pending':
    case 'running':
      return { text: 'đang bóc', color: 'blue' };
    case 'music':
      return { text: 'không lời', color: 'gray' };
    case 'fail':
      return { text: 'lỗi', color: 'red', tooltip: text };
    default:
      return null;
  }
}

/** Hours since posting for the hot cards: below 48 hours the rounded hours
 * (at least 1) + " giờ", else the rounded days + " ngày". */
export function sincePosted(postedAt: string | null | undefined, now: number = Date.now()): string {
  const d = parse(postedAt);
  if (!d) return '—';
  const hours = (now - d.valueOf()) / 3_600_000;
  if (hours < 48) return `${Math.max(1, Math.round(hours))} giờ`;
  return `${Math.round(hours / 24)} ngày`;
}
