// The settings form's rules, as pure functions: number fields with their
// bounds and fallbacks, the report time that switches the interval off, and
// the texts that follow the platform the program runs on.
import type { Settings, Status, ToolCheck } from '../../api/types';
import { decimal, number } from '../../shared/format';

export type NumberKey =
  | 'digest_top_n'
  | 'instant_gain'
  | 'scan_interval_min'
  | 'videos_per_scan'
  | 'hook_seconds'
  | 'min_free_disk_mb';

export interface NumberSpec {
  min: number;
  max?: number;
  /** Taken when the field is emptied or holds something that is not a number. */
  fallback: number;
  /** Decimals kept; 0 for whole numbers. */
  decimals: number;
}

export const NUMBER_FIELDS: Record<NumberKey, NumberSpec> = {
  digest_top_n: { min: 1, max: 50, fallback: 20, decimals: 0 },
  instant_gain: { min: 0, fallback: 100_000, decimals: 0 },
  scan_interval_min: { min: 5, max: 1440, fallback: 30, decimals: 0 },
  videos_per_scan: { min: 0, max: 20_000, fallback: 50, decimals: 0 },
  hook_seconds: { min: 1, max: 15, fallback: 4.5, decimals: 1 },
  min_free_disk_mb: { min: 0, max: 1_000_000, fallback: 1024, decimals: 0 },
};

/** The form's copy: number fields may hold text while being edited. */
export type SettingsForm = Omit<Settings, NumberKey> & Record<NumberKey, number | string>;

/** A number field's value: the fallback when empty or not a number, else the
 * number brought within the bounds and rounded to the field's decimals. */
export function numberOr(v: number | string | null | undefined, spec: NumberSpec): number {
  let n = NaN;
  if (typeof v === 'number') n = v;
  else if (typeof v === 'string' && v.trim() !== '') {
    const t = v.trim();
    // Vietnamese form: "." between thousands, "," before decimals.
    if (/^-?[\d.]*(,\d*)?$/.test(t) && /\d/.test(t)) n = Number(t.replace(/\./g, '').replace(',', '.'));
  }
  if (!Number.isFinite(n)) return spec.fallback;
  const scale = 10 ** spec.decimals;
  n = Math.round(n * scale) / scale;
  if (n < spec.min) n = spec.min;
  if (spec.max !== undefined && n > spec.max) n = spec.max;
  return n;
}

/** The record "Lưu cài đặt" sends. */
export function settingsOf(form: SettingsForm): Settings {
  const out = { ...form } as Settings;
  for (const key of Object.keys(NUMBER_FIELDS) as NumberKey[]) out[key] = numberOr(form[key], NUMBER_FIELDS[key]);
  return out;
}

/** The scan interval is not used while a report time is set. */
export function intervalDisabled(reportAt: string): boolean {
  return reportAt.trim() !== '';
}

export function intervalDescription(reportAt: string): string {
  return intervalDisabled(reportAt) ? 'Không dùng khi đã đặt giờ báo cáo' : 'Quét xong là gửi báo cáo luôn';
}

/** A backup's size: below 1 MB whole kilobytes ("42 KB"), else megabytes
 * with one decimal ("12,3 MB", "1.024,0 MB"). */
export function sizeMB(mb: number): string {
  const v = Number.isFinite(mb) && mb > 0 ? mb : 0;
  if (v < 1) return `${number(Math.max(v > 0 ? 1 : 0, Math.round(v * 1024)))} KB`;
  return `${decimal(v, 1)} MB`;
}

/** One line of "Kiểm tra công cụ". */
export function toolLine(t: ToolCheck): { mark: string; detail: string; good: boolean } {
  return { mark: t.ok ? '✓' : '✗', detail: t.ok ? t.version : t.error, good: t.ok };
}

/** "yt-dlp -U": the last 400 characters of the output, or "xong". */
export function updateText(output: string | null | undefined): string {
  const s = output ?? '';
  if (s === '') return 'xong';
  const chars = [...s];
  return chars.length > 400 ? chars.slice(-400).join('') : s;
}

/** Texts that name the platform the program runs on. */
export function platformTexts(windows: boolean) {
  const sep = windows ? '\\' : '/';
  return {
    sep,
    toast: windows ? 'Thông báo Windows (toast)' : 'Thông báo trên màn hình',
    autostart: windows
      ? 'Tự mở cùng Windows (chạy ẩn dưới khay, bộ quét chạy ngầm)'
      : 'Tự mở cùng hệ thống (chạy ẩn dưới khay, bộ quét chạy ngầm)',
    ytdlp: windows ? 'yt-dlp.exe' : 'yt-dlp',
    ffmpeg: windows ? 'ffmpeg.exe' : 'ffmpeg',
    whisper: windows ? 'C:\\Users\\ten\\whisper-cpp\\Release\\whisper-cli.exe' : '/home/ten/whisper-cpp/build/bin/whisper-cli',
    model: windows
      ? 'C:\\Users\\ten\\whisper-models\\ggml-large-v3-turbo.bin'
      : '/home/ten/whisper-models/ggml-large-v3-turbo.bin',
    cookies: windows ? 'C:\\Users\\ten\\cookies.txt' : '/home/ten/cookies.txt',
    toolsHint: `Bản tải về nằm ở DU_LIEU${sep}CONG_CU và được ưu tiên dùng. Quét lỗi liên tiếp → thử Cập nhật yt-dlp trước.`,
  };
}

/** The database line: which server is used and where. */
export function dbLine(status: Pick<Status, 'db_mode' | 'db_port' | 'data_dir' | 'dsn_masked'>, windows: boolean):
  { kind: 'embedded'; port: number; folder: string } | { kind: 'external'; dsn: string } {
  if (status.db_mode === 'embedded') {
    return { kind: 'embedded', port: status.db_port, folder: status.data_dir + (windows ? '\\' : '/') + 'POSTGRES' };
  }
  return { kind: 'external', dsn: status.dsn_masked };
}

export const EXAMPLE_DSN = 'postgresql://postgres:MAT_KHAU@localhost:5432/velmora?sslmode=disable';

/** The notice after a restore: the backup restored and the one made of the
 * data it replaced. */
export function restoredText(name: string, safety: string): { title: string; message: string } {
  return {
    title: 'Đã khôi phục dữ liệu',
    message: safety
      ? `Từ bản ${name}. Dữ liệu trước đó đã được sao lưu ở ${safety}.`
      : `Từ bản ${name}.`,
  };
}

/** The form differs from what is stored (`saved`, as last loaded or
 * saved): the settings that would be sent are compared, so typing "1.000"
 * where 1000 was is no change. */
export function settingsDirty(form: SettingsForm | null, saved: SettingsForm | null): boolean {
  if (!form || !saved) return false;
  const a = settingsOf(form);
  const b = settingsOf(saved);
  return (Object.keys(a) as (keyof Settings)[]).some((k) => a[k] !== b[k]);
}

/** The field a failed save is about, from the program's message, so the
 * message can stand under it; null when it names none. */
export type FieldKey = 'ytdlp_proxy' | 'ytdlp_cookies_file' | 'report_at' | 'telegram_token';
export function errorField(message: string): FieldKey | null {
  if (/proxy/i.test(message)) return 'ytdlp_proxy';
  if (/cookies/i.test(message)) return 'ytdlp_cookies_file';
  if (/giờ gửi báo cáo/.test(message)) return 'report_at';
  if (/bot token/i.test(message)) return 'telegram_token';
  return null;
}
