import { describe, expect, it } from 'vitest';
import { scanChipText } from './PageHeader';

const idle = { running: false, current_handle: '', done: 0, total: 0, deep_limit: 0, next_at: null, notice: '' };

describe('the scan chip', () => {
  it.each([
    ['waiting', idle, 'Bộ quét: chờ lượt'],
    ['running', { ...idle, running: true, current_handle: 'bepnhaminh', done: 2, total: 5 }, 'Đang quét @bepnhaminh · 2/5'],
    [
      'runs skipped for a nearly full disk',
      { ...idle, notice: 'bỏ qua lượt quét: ổ đĩa còn 512 MB — cần ít nhất 1 GB trống' },
      'Bỏ qua lượt quét: ổ đĩa còn 512 MB — cần ít nhất 1 GB trống',
    ],
    [
      'a run going ahead wins over an old notice',
      { ...idle, running: true, current_handle: 'a', done: 0, total: 1, notice: 'bỏ qua lượt quét' },
      'Đang quét @a · 0/1',
    ],
  ])('%s', (_name, scan, want) => expect(scanChipText(scan)).toBe(want));
});

describe('the scan chip with the time left', () => {
  const running = { ...idle, running: true, current_handle: 'bepnhaminh', done: 5, total: 21 };
  it.each([
    ['with an estimate', running, 'còn ~3 phút', 'Đang quét @bepnhaminh · 5/21 · còn ~3 phút'],
    ['before any', running, null, 'Đang quét @bepnhaminh · 5/21'],
    ['a deep scan names its depth only', { ...running, deep_limit: 500 }, 'còn ~3 phút', 'Quét sâu @bepnhaminh · 500 video'],
    ['idle', idle, 'còn ~3 phút', 'Bộ quét: chờ lượt'],
  ])('%s', (_name, scan, left, want) => expect(scanChipText(scan, left)).toBe(want));
});
