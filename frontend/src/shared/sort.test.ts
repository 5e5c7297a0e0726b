import { describe, expect, it } from 'vitest';
import { formatSort, nextSort, parseSort, sortRows } from './sort';

describe('nextSort', () => {
  it.each([
    [null, 'views', { key: 'views', dir: 'desc' }],
    [{ key: 'views', dir: 'desc' }, 'views', { key: 'views', dir: 'asc' }],
    [{ key: 'views', dir: 'asc' }, 'views', { key: 'views', dir: 'desc' }],
    [{ key: 'views', dir: 'asc' }, 'likes', { key: 'likes', dir: 'desc' }],
  ] as const)('%j + %s → %j', (cur, key, next) => {
    expect(nextSort(cur, key)).toEqual(next);
  });
});

describe('parseSort / formatSort', () => {
  it.each([
    ['views', { key: 'views', dir: 'desc' }],
    ['views.asc', { key: 'views', dir: 'asc' }],
  ] as const)('%s', (text, s) => {
    expect(parseSort(text)).toEqual(s);
    expect(formatSort(s)).toBe(text);
  });
  it('reads nothing from an empty text', () => {
    expect(parseSort('')).toBeNull();
    expect(parseSort(undefined)).toBeNull();
    expect(formatSort(null)).toBe('');
  });
});

describe('sortRows', () => {
  const rows = [
    { id: 1, views: 50, name: 'bếp' },
    { id: 2, views: null, name: 'An' },
    { id: 3, views: 1200, name: 'đà' },
    { id: 4, views: 50, name: 'Cá' },
  ];
  const value = (r: (typeof rows)[number], key: string) => (key === 'name' ? r.name : r.views);
  const ids = (xs: typeof rows) => xs.map((r) => r.id);

  it('keeps the order without a sort, as a new list', () => {
    const out = sortRows(rows, null, value);
    expect(ids(out)).toEqual([1, 2, 3, 4]);
    expect(out).not.toBe(rows);
  });
  it('puts rows without a value last and keeps ties in their order', () => {
    expect(ids(sortRows(rows, { key: 'views', dir: 'desc' }, value))).toEqual([3, 1, 4, 2]);
    expect(ids(sortRows(rows, { key: 'views', dir: 'asc' }, value))).toEqual([1, 4, 3, 2]);
  });
  it('orders texts the Vietnamese way, case aside', () => {
    expect(ids(sortRows(rows, { key: 'name', dir: 'asc' }, value))).toEqual([2, 1, 4, 3]);
  });
});
