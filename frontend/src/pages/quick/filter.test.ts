import { describe, expect, it } from 'vitest';
import type { QuickVideo } from '../../api/types';
import { compact, number } from '../../shared/format';
import { figures, filterVideos, known, lookupCount, moreLabel } from './filter';

const now = Date.parse('2026-12-16T12:00:00Z');
const vid = (i: number, daysAgo: number, views: number, likes = 0): QuickVideo => ({
  tiktok_id: String(i), url: `https://www.tiktok.com/@a/video/${i}`, caption: `v${i}`,
  posted_at: new Date(now - daysAgo * 86_400_000).toISOString(), duration: 10, thumb_url: '',
  views, likes, comments: 0, shares: 0, saves: 0,
});

describe('quick lookup filters', () => {
  it('keeps 250 of 1,000 videos in 30 days and offers 100 more of the remaining 150', () => {
    const videos = Array.from({ length: 1000 }, (_, i) => vid(i, i < 250 ? 29.9 * (i / 250) : 31 + i, i));
    const kept = filterVideos(videos, '30', 'views', now);
    expect(kept).toHaveLength(250);
    expect(moreLabel(kept.length, 100)).toBe('Xem thêm 100 video (còn 150)');
    expect(moreLabel(kept.length, 200)).toBe('Xem thêm 50 video (còn 50)');
    expect(moreLabel(kept.length, 300)).toBeNull();
  });
  it('orders by views, posting time or likes, newest or highest first', () => {
    const videos = [vid(1, 1, 50, 9), vid(2, 3, 500, 1), vid(3, 2, 5, 99)];
    expect(filterVideos(videos, 'all', 'views', now).map((v) => v.tiktok_id)).toEqual(['2', '1', '3']);
    expect(filterVideos(videos, 'all', 'posted', now).map((v) => v.tiktok_id)).toEqual(['1', '3', '2']);
    expect(filterVideos(videos, 'all', 'likes', now).map((v) => v.tiktok_id)).toEqual(['3', '1', '2']);
    expect(filterVideos(videos, '7', 'views', now)).toHaveLength(3);
    expect(filterVideos([vid(4, 8, 1)], '7', 'views', now)).toHaveLength(0);
  });
  it('figures', () => {
    expect(figures([vid(1, 1, 100_000), vid(2, 1, 1_000_000), vid(3, 1, 5)])).toEqual({
      n: 3, sum: 1_100_005, avg: 366_668, over100k: 2, over1m: 1,
    });
    expect(figures([])).toEqual({ n: 0, sum: 0, avg: 0, over100k: 0, over1m: 0 });
  });
  it('leaves counters the listing did not tell out of the figures and after the known ones', () => {
    const untold = { ...vid(9, 1, 0), views: null, likes: null };
    expect(figures([vid(1, 1, 100), untold, vid(2, 1, 300)])).toEqual({
      n: 3, sum: 400, avg: 200, over100k: 0, over1m: 0,
    });
    const order = filterVideos([untold, vid(1, 1, 0, 0), vid(2, 1, 7, 7)], 'all', 'views', now);
    expect(order.map((v) => v.tiktok_id)).toEqual(['2', '1', '9']);
    expect(filterVideos([untold, vid(1, 1, 0, 0)], 'all', 'likes', now).map((v) => v.tiktok_id)).toEqual(['1', '9']);
    expect(known(untold.views, number)).toBe('—');
    expect(known(0, number)).toBe('0');
    expect(known(1_234_567, compact)).toBe('1,2M');
  });
  it.each([[1500, 1500], ['', 1000], [Number.NaN, 1000], [0, 1000]])('count %s → %s', (v, want) =>
    expect(lookupCount(v as number)).toBe(want));
});
