// Sorting a table by a column header: the order of a click, and the rows in
// that order for tables that hold all their rows.
export type SortDir = 'asc' | 'desc';

export interface SortState {
  key: string;
  dir: SortDir;
}

/** A click on a header: a new column starts descending (the largest
 * figures first), the same column turns round. */
export function nextSort(current: SortState | null, key: string): SortState {
  if (current && current.key === key) return { key, dir: current.dir === 'desc' ? 'asc' : 'desc' };
  return { key, dir: 'desc' };
}

/** "views.asc" / "views" (descending) in the address; null when absent. */
export function parseSort(text: string | undefined): SortState | null {
  if (!text) return null;
  const [key, dir] = text.split('.');
  if (!key) return null;
  return { key, dir: dir === 'asc' ? 'asc' : 'desc' };
}

export function formatSort(s: SortState | null): string {
  if (!s) return '';
  return s.dir === 'asc' ? `${s.key}.asc` : s.key;
}

export type SortValue = number | string | null | undefined;

function compare(a: SortValue, b: SortValue): number {
  if (typeof a === 'string' && typeof b === 'string') return a.localeCompare(b, 'vi', { sensitivity: 'base' });
  return Number(a) - Number(b);
}

/** The rows in the order `sort` asks for, ties and rows without a value
 * keeping their order (rows without a value last either way). Without a
 * sort, the rows as they are. */
export function sortRows<T>(rows: readonly T[], sort: SortState | null, value: (row: T, key: string) => SortValue): T[] {
  if (!sort) return rows.slice();
  const sign = sort.dir === 'asc' ? 1 : -1;
  const missing = (v: SortValue) => v === null || v === undefined || (typeof v === 'number' && Number.isNaN(v));
  return rows
    .map((row, i) => ({ row, i, v: value(row, sort.key) }))
    .sort((x, y) => {
      const mx = missing(x.v);
      const my = missing(y.v);
      if (mx || my) return mx === my ? x.i - y.i : mx ? 1 : -1;
      return sign * compare(x.v, y.v) || x.i - y.i;
    })
    .map((x) => x.row);
}
