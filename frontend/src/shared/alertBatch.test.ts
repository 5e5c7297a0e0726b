import { describe, expect, it } from 'vitest';
import type { Alert } from '../api/types';
import { addToBatch, batchText, type AlertBatch } from './alertBatch';

const alert = (id: number, videoId: number, handle: string) =>
  ({ id, video_id: videoId, video: { channel_handle: handle } }) as unknown as Alert;

function batchOf(...groups: Alert[][]): { batch: AlertBatch | null; tones: number } {
  let batch: AlertBatch | null = null;
  let tones = 0;
  for (const g of groups) {
    const r = addToBatch(batch, g);
    batch = r.batch;
    if (r.tone) tones += 1;
  }
  return { batch, tones };
}

describe('alert batches', () => {
  it('sound once for the whole batch, however many channels send alerts', () => {
    const { tones } = batchOf([alert(1, 10, 'a')], [alert(2, 11, 'b'), alert(3, 12, 'b')], [alert(4, 13, 'c')]);
    expect(tones).toBe(1);
  });

  it('do not sound for an empty arrival', () => {
    expect(addToBatch(null, []).tone).toBe(false);
  });

  it.each([
    [[[alert(1, 10, 'a')]], '1 video nổ', '@a 1'],
    // Two rules on one video count the video once; a re-fire replaces its alert.
    [[[alert(1, 10, 'a'), alert(2, 10, 'a')], [alert(1, 10, 'a')]], '1 video nổ', '@a 1'],
    [
      [[alert(1, 10, 'bep'), alert(2, 11, 'bep')], [alert(3, 20, 'an')], [alert(4, 21, 'an'), alert(5, 22, 'an')]],
      '5 video nổ',
      '@an 3 · @bep 2',
    ],
    [
      [[alert(1, 1, 'a')], [alert(2, 2, 'b')], [alert(3, 3, 'c')], [alert(4, 4, 'd')], [alert(5, 5, 'e'), alert(6, 6, 'e')]],
      '6 video nổ',
      '@e 2 · @a 1 · @b 1 · +2 kênh',
    ],
  ])('%#: %s — %s', (groups, title, message) => {
    const { batch } = batchOf(...groups);
    expect(batchText(batch!)).toEqual({ title, message });
  });

  it('group thousands with a dot', () => {
    const many = Array.from({ length: 1200 }, (_, i) => alert(i + 1, i + 1, 'a'));
    expect(batchText(addToBatch(null, many).batch).title).toBe('1.200 video nổ');
  });
});
