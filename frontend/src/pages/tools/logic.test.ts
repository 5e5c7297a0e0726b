import { describe, expect, it } from 'vitest';
import type { ToolProgress, ToolStatus } from '../../api/types';
import { downloadButton, mb, rowState } from './logic';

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
});
