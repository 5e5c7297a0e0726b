import { describe, expect, it } from 'vitest';
import { formatHash, intParam, parseHash } from './route';

describe('parseHash', () => {
  it.each([
    ['', 'dashboard', {}],
    ['#', 'dashboard', {}],
    ['#/videos', 'videos', {}],
    ['#videos', 'videos', {}],
    ['#/videos?channel=3&days=30', 'videos', { channel: '3', days: '30' }],
    ['#/nowhere?channel=3', 'dashboard', { channel: '3' }],
    ['#/hooks?search=m%E1%BA%B9o%20n%E1%BA%A5u', 'hooks', { search: 'mẹo nấu' }],
  ])('%s → %s', (hash, page, params) => {
    expect(parseHash(hash)).toEqual({ page, params });
  });
});

describe('formatHash', () => {
  it('writes the page and its set filters in a stable order', () => {
    expect(formatHash('videos', { days: '7', channel: '3', search: '' })).toBe('#/videos?channel=3&days=7');
    expect(formatHash('alerts')).toBe('#/alerts');
  });

  it('reads back what it wrote, marks and spaces included', () => {
    const params = { search: 'mẹo & nấu #phở', channel: '12' };
    expect(parseHash(formatHash('videos', params))).toEqual({ page: 'videos', params });
  });
});

describe('intParam', () => {
  it.each([
    [{ channel: '12' }, 12],
    [{ channel: '' }, 5],
    [{ channel: 'x1' }, 5],
    [{}, 5],
  ])('%j → %d', (params, n) => {
    expect(intParam(params, 'channel', 5)).toBe(n);
  });
});
