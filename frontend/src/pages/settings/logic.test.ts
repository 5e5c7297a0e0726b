import { describe, expect, it } from 'vitest';
import type { Settings } from '../../api/types';
import {
  NUMBER_FIELDS, dbLine, intervalDescription, intervalDisabled, numberOr, platformTexts, settingsOf, sizeMB, toolLine,
  restoredText, updateText, type SettingsForm, settingsDirty, errorField,
} from './logic';

const base: Settings = {
  scan_interval_min: 30, videos_per_scan: 50, hook_enabled: true, hook_seconds: 4.5, telegram_token: 't',
  telegram_chat_id: '-100', telegram_admin_chat_id: '', report_at: '', digest_top_n: 20, instant_gain: 100000,
  toast_enabled: true, sound_enabled: true, autostart: false, health_alerts: true, ytdlp_path: '', ffmpeg_path: '',
  whisper_path: '', whisper_model: '', ytdlp_proxy: '', ytdlp_cookies_file: '', min_free_disk_mb: 1024,
};

describe('number fields: fallbacks and bounds', () => {
  it.each([
    ['digest_top_n', '', 20],
    ['digest_top_n', 'abc', 20],
    ['digest_top_n', 5, 5],
    ['digest_top_n', 0, 1],
    ['digest_top_n', 99, 50],
    ['instant_gain', '', 100000],
    ['instant_gain', 0, 0],
    ['instant_gain', '0', 0],
    ['instant_gain', '250.000', 250000],
    ['instant_gain', 2500000, 2500000],
    ['scan_interval_min', '', 30],
    ['scan_interval_min', 1, 5],
    ['scan_interval_min', 2000, 1440],
    ['videos_per_scan', '', 50],
    ['videos_per_scan', 0, 0],
    ['videos_per_scan', 30000, 20000],
    ['videos_per_scan', '10.000', 10000],
    ['hook_seconds', '', 4.5],
    ['hook_seconds', 6.25, 6.3],
    ['hook_seconds', '3,5', 3.5],
    ['hook_seconds', 0, 1],
    ['hook_seconds', 20, 15],
    ['min_free_disk_mb', '', 1024],
    ['min_free_disk_mb', 0, 0],
    ['min_free_disk_mb', '2.048', 2048],
    ['min_free_disk_mb', -5, 0],
    ['min_free_disk_mb', 5_000_000, 1_000_000],
  ] as const)('%s %j → %d', (key, v, want) => expect(numberOr(v, NUMBER_FIELDS[key])).toBe(want));

  it('saving an emptied "Bảng xếp hạng" sends 20, an emptied instant gain 100.000, a typed 0 stays 0', () => {
    const form: SettingsForm = { ...base, digest_top_n: '', instant_gain: '', scan_interval_min: 45 };
    expect(settingsOf(form)).toEqual({ ...base, digest_top_n: 20, instant_gain: 100000, scan_interval_min: 45 });
    expect(settingsOf({ ...base, instant_gain: 0 }).instant_gain).toBe(0);
  });
});

describe('report time and the scan interval', () => {
  it.each([
    ['', false, 'Quét xong là gửi báo cáo luôn'],
    ['  ', false, 'Quét xong là gửi báo cáo luôn'],
    ['22:00', true, 'Không dùng khi đã đặt giờ báo cáo'],
    ['2', true, 'Không dùng khi đã đặt giờ báo cáo'],
  ])('%j → disabled %s', (t, off, text) => {
    expect(intervalDisabled(t)).toBe(off);
    expect(intervalDescription(t)).toBe(text);
  });
});

describe('texts', () => {
  it.each([
    [12.34, '12,3 MB'], [1, '1,0 MB'], [0.04, '41 KB'], [0.0001, '1 KB'], [0, '0 KB'], [0.999, '1.023 KB'], [1024, '1.024,0 MB'],
  ])('size %s → %s', (v, want) => expect(sizeMB(v)).toBe(want));
  it.each([
    [{ name: 'yt-dlp', path: '/x/yt-dlp', version: '2026.10.26', ok: true, error: '' }, '✓', '2026.10.26', true],
    [{ name: 'ffmpeg', path: '', version: '', ok: false, error: 'không tìm thấy ffmpeg' }, '✗', 'không tìm thấy ffmpeg', false],
  ])('tool line %#', (t, mark, detail, good) => expect(toolLine(t)).toEqual({ mark, detail, good }));
  it('yt-dlp -U output: "xong" when empty, else its last 400 characters', () => {
    expect(updateText('')).toBe('xong');
    expect(updateText(null)).toBe('xong');
    expect(updateText('Updated yt-dlp')).toBe('Updated yt-dlp');
    const long = 'a'.repeat(100) + 'é'.repeat(400);
    expect(updateText(long)).toBe('é'.repeat(400));
  });
  it.each([
    [true, 'Thông báo Windows (toast)', 'Tự mở cùng Windows (chạy ẩn dưới khay, bộ quét chạy ngầm)', 'yt-dlp.exe', 'DU_LIEU\\CONG_CU'],
    [false, 'Thông báo trên màn hình', 'Tự mở cùng hệ thống (chạy ẩn dưới khay, bộ quét chạy ngầm)', 'yt-dlp', 'DU_LIEU/CONG_CU'],
  ])('platform texts on windows=%s', (w, toast, autostart, ytdlp, folder) => {
    const t = platformTexts(w);
    expect(t).toMatchObject({ toast, autostart, ytdlp });
    expect(t.toolsHint).toContain(folder);
    expect(t.whisper.endsWith(w ? 'whisper-cli.exe' : 'whisper-cli')).toBe(true);
  });
  it.each([
    [{ db_mode: 'embedded', db_port: 55432, data_dir: 'C:\\Users\\a\\DU_LIEU', dsn_masked: '' }, true,
      { kind: 'embedded', port: 55432, folder: 'C:\\Users\\a\\DU_LIEU\\POSTGRES' }],
    [{ db_mode: 'embedded', db_port: 55432, data_dir: '/home/a/velmora', dsn_masked: '' }, false,
      { kind: 'embedded', port: 55432, folder: '/home/a/velmora/POSTGRES' }],
    [{ db_mode: 'external', db_port: 0, data_dir: '/d', dsn_masked: 'postgresql://postgres:***@db:5432/velmora' }, false,
      { kind: 'external', dsn: 'postgresql://postgres:***@db:5432/velmora' }],
  ])('database line %#', (st, w, want) => expect(dbLine(st, w)).toEqual(want));
});

describe('restore notice', () => {
  it.each([
    ['velmora_2026-12-01_2100.dump', 'velmora_2026-12-16_094512_truoc-khoi-phuc.dump',
      'Từ bản velmora_2026-12-01_2100.dump. Dữ liệu trước đó đã được sao lưu ở velmora_2026-12-16_094512_truoc-khoi-phuc.dump.'],
    ['velmora_2026-12-01_2100.dump', '', 'Từ bản velmora_2026-12-01_2100.dump.'],
  ])('%s / %s', (name, safety, message) => {
    expect(restoredText(name, safety)).toEqual({ title: 'Đã khôi phục dữ liệu', message });
  });
});

describe('unsaved changes', () => {
  const form = (patch: Partial<SettingsForm>): SettingsForm => ({ ...base, ...patch });
  it.each<[string, SettingsForm | null, SettingsForm | null, boolean]>([
    ['as loaded', form({}), form({}), false],
    ['a text changed', form({ ytdlp_proxy: 'http://127.0.0.1:8080' }), form({}), true],
    ['a switch changed', form({ sound_enabled: false }), form({}), true],
    ['a number typed the Vietnamese way is the same number', form({ instant_gain: '100.000' }), form({}), false],
    ['a number changed', form({ instant_gain: '150.000' }), form({}), true],
    ['a number field emptied falls back to its default', form({ digest_top_n: '' }), form({}), false],
    ['not loaded yet', null, form({}), false],
  ])('%s', (_name, f, saved, want) => expect(settingsDirty(f, saved)).toBe(want));
});

describe('the field a save error is about', () => {
  it.each<[string, string | null]>([
    ['cổng proxy phải là số từ 1 đến 65535', 'ytdlp_proxy'],
    ['địa chỉ proxy chỉ gồm máy và cổng, không có đường dẫn hay tham số phía sau', 'ytdlp_proxy'],
    ['không có file cookies /tmp/c.txt', 'ytdlp_cookies_file'],
    ['giờ gửi báo cáo phải dạng GIỜ:PHÚT, vd 22:00 (để trống = quét theo chu kỳ phút)', 'report_at'],
    ['Bot Token còn phần bị che (***): dán lại cả token lấy từ @BotFather', 'telegram_token'],
    ['chưa kết nối được cơ sở dữ liệu: timeout', null],
  ])('%s', (message, want) => expect(errorField(message)).toBe(want));
});
