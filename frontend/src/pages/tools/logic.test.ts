import { describe, expect, it } from 'vitest';
import type { ToolCheck, ToolProgress, ToolStatus } from '../../api/types';
import { downloadButton, installedText, mb, optionalRows, rowState } from './logic';

const tool = (name: string, size: number, present: boolean, installed = ''): ToolStatus => ({
  item: { name, version: '1', file: name, url: '', sha256: '', size, inner: '', note: '' },
  present, path: present ? `/t/${name}` : '', installed,
});
const prog = (phase: string, done = 0, total = 0, error = ''): ToolProgress => ({ name: 'yt-dlp', phase, done, total, error });

describe('tools screen', () => {
  it.each([[23_575_744, '22 MB'], [114_768_076, '109 MB'], [0, '0 MB'], [524_288, '1 MB']])('%d bytes → %s', (b, want) =>
    expect(mb(b)).toBe(want));

  it.each([
    [tool('yt-dlp', 1, false), undefined, { kind: 'missing' }],
    [tool('yt-dlp', 1, true, '2026.10.26'), undefined, { kind: 'present', text: '✓ đã có (bản 2026.10.26)' }],
    [tool('yt-dlp', 1, true), undefined, { kind: 'present', text: '✓ đã có' }],
    [tool('yt-dlp', 1, false), prog('downloading', 50, 200), { kind: 'downloading', percent: 25 }],
    [tool('yt-dlp', 1, false), prog('downloading', 50, 0), { kind: 'downloading', percent: 0 }],
    [tool('yt-dlp', 1, false), prog('extracting', 9, 9), { kind: 'extracting' }],
    [tool('yt-dlp', 1, false), prog('error', 0, 0, 'tải yt-dlp: hết giờ'), { kind: 'error', error: 'tải yt-dlp: hết giờ' }],
    [tool('yt-dlp', 1, true, '2026.10.26'), prog('done', 9, 9), { kind: 'present', text: '✓ đã có (bản 2026.10.26)' }],
    [tool('yt-dlp', 1, false), prog('done', 9, 9), { kind: 'missing' }],
  ])('row %#', (t, p, want) => expect(rowState(t, p)).toEqual(want));

  it.each([
    [[tool('yt-dlp', 23_575_744, true), tool('ffmpeg', 114_768_076, true)], { text: 'Đã đủ công cụ', disabled: true }],
    [[tool('yt-dlp', 23_575_744, false), tool('ffmpeg', 114_768_076, false)], { text: 'Tải ngay (132 MB)', disabled: false }],
    [[tool('yt-dlp', 23_575_744, true), tool('ffmpeg', 114_768_076, false)], { text: 'Tải ngay (109 MB)', disabled: false }],
  ])('button %#', (items, want) => expect(downloadButton(items)).toEqual(want));

  // What the check found elsewhere on the machine.
  const stale = 'yt-dlp 2023.03.04 quá cũ, không đọc được TikTok (cần bản 2024.03.10 trở lên, có --impersonate) — tải bản mới ở mục Công cụ';
  const check = (version: string, ok: boolean, error: string): ToolCheck => ({ name: 'yt-dlp', path: '/usr/bin/yt-dlp', version, ok, error });
  it.each<[string, ToolStatus, ToolCheck | undefined, object]>([
    ['the system\'s old yt-dlp', tool('yt-dlp', 1, false), check('2023.03.04', false, stale),
      { kind: 'stale', text: 'đã có bản 2023.03.04 — quá cũ, cần 2024.03.10 trở lên' }],
    ['one that does not run', tool('yt-dlp', 1, false), check('2025.01.01', false, 'không chạy được: exit 1'),
      { kind: 'stale', text: 'đã có bản 2025.01.01 — không chạy được: exit 1' }],
    ['none anywhere', tool('yt-dlp', 1, false), check('', false, 'không tìm thấy — nhập đường dẫn trong Cài đặt'), { kind: 'missing' }],
    ['a usable one elsewhere', tool('yt-dlp', 1, false), check('2025.01.01', true, ''), { kind: 'missing' }],
    ['the folder\'s own wins', tool('yt-dlp', 1, true, '2026.10.26'), check('2023.03.04', false, stale),
      { kind: 'present', text: '✓ đã có (bản 2026.10.26)' }],
  ])('%s', (_name, t, c, want) => expect(rowState(t, undefined, c)).toEqual(want));

  it.each<[ToolStatus[], string]>([
    [[tool('yt-dlp', 1, true, '2026.10.26'), tool('ffmpeg', 1, true, '7.1')], 'Đã tải xong yt-dlp 2026.10.26, ffmpeg 7.1'],
    [[tool('yt-dlp', 1, true), tool('ffmpeg', 1, false)], 'Đã tải xong yt-dlp'],
  ])('after the download %#', (items, want) => expect(installedText(items)).toBe(want));

  it('the optional speech-to-text rows', () => {
    const rows = optionalRows([
      { name: 'yt-dlp', path: '', version: '', ok: true, error: '' },
      { name: 'whisper-cli', path: '/usr/local/bin/whisper-cli', version: '', ok: true, error: '' },
      { name: 'model whisper', path: '', version: '', ok: false, error: 'không tìm thấy ggml-large-v3-turbo.bin' },
    ]);
    expect(rows).toEqual([
      { name: 'whisper-cli', present: true, detail: '/usr/local/bin/whisper-cli' },
      { name: 'model whisper', present: false, detail: 'không tìm thấy ggml-large-v3-turbo.bin' },
    ]);
    expect(optionalRows(null).map((r) => r.present)).toEqual([false, false]);
  });
});
