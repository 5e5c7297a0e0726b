// Long tables that render only the rows the window shows.
//
// A table of 300 alerts or hooks is ~11,000 elements; creating them and
// laying the whole table out took most of a second before the page showed
// anything, and opening one script group of 500 re-laid out all of them.
// These tables keep fixed column widths (so nothing moves while rows come
// and go) and render the rows in and near the view, with one spacer row
// (or row group) above and below standing for the rest. The page scrolls
// as a whole (the window, not the main area), so the rows follow the
// window's scroll position, measured from where the table's first row sits
// in the document. Each rendered row is measured, so rows of any height
// line up and the scrollbar stays true.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { defaultRangeExtractor, useWindowVirtualizer, type Range, type VirtualItem, type Virtualizer } from '@tanstack/react-virtual';

/** The document position of the first row of `table` (the bottom of its
 * header), kept up to date when anything above it grows or shrinks:
 * notices, stat cards arriving, a narrower window. */
function useFirstRowTop(table: RefObject<HTMLTableElement | null>): number {
  const [top, setTop] = useState(0);
  useLayoutEffect(() => {
    const el = table.current;
    if (!el) return undefined;
    const measure = () => {
      const box = (el.tHead ?? el).getBoundingClientRect();
      const t = Math.round((el.tHead ? box.bottom : box.top) + window.scrollY);
      setTop((prev) => (prev === t ? prev : t));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(document.body);
    return () => observer.disconnect();
  }, [table]);
  return top;
}

export type WindowedRows = {
  /** The rows to render, in order. */
  items: VirtualItem[];
  /** Heights in pixels standing for the rows above and below them. */
  before: number;
  after: number;
  /** Give every rendered row element as its ref, with `data-index`. */
  measure: (el: Element | null) => void;
};

// Rows beyond the view on each side: keyboard focus moving down the table
// always finds the next row in place, and a quick wheel turn shows rows,
// not a gap.
const OVERSCAN = 6;

// A row's height as the resize observer reports it once the frame's layout
// is done. Reading it when the row mounts (the virtualizer's default) forced
// a layout of the table for every new row, and each changed height
// re-rendered and forced the next: scrolling to a new place took hundreds
// of milliseconds. Until the observer reports, a row keeps the height it
// has on record (its last measured height, else the estimate).
function sizeAfterLayout(el: Element, entry: ResizeObserverEntry | undefined, v: Virtualizer<Window, Element>): number {
  const box = entry?.borderBoxSize?.[0];
  if (box) return box.blockSize;
  return v.measurementsCache[v.indexFromElement(el)]?.size ?? 0;
}

// The row holding keyboard focus stays rendered with a row either side,
// while it is no farther than this from the view: Tab always finds the
// next row in place, and focus survives scrolling a little away and back.
const KEEP_FOCUSED = 60;

/** The index (`data-index`) of the row of `table` that holds keyboard focus. */
function useFocusedRow(table: RefObject<HTMLTableElement | null>): number | null {
  const [focused, setFocused] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = table.current;
    if (!el) return undefined;
    // Rendered at once: the next Tab may come before React would have
    // got to it, and must find the next row.
    const track = (e: FocusEvent) => {
      if (e.type === 'focusout' && e.relatedTarget instanceof Node && el.contains(e.relatedTarget)) return;
      const row = e.type === 'focusin' ? (e.target as Element).closest?.('[data-index]') : null;
      const i = row && el.contains(row) ? Number(row.getAttribute('data-index')) : null;
      flushSync(() => setFocused(i));
    };
    el.addEventListener('focusin', track);
    el.addEventListener('focusout', track);
    return () => {
      el.removeEventListener('focusin', track);
      el.removeEventListener('focusout', track);
    };
  }, [table]);
  return focused;
}

/** The rows of a table of `count` rows around the window's view. */
export function useWindowedRows({ count, estimate, keyOf, table }: {
  count: number;
  /** A row's usual height in pixels, until it has been measured. */
  estimate: number;
  keyOf: (index: number) => number | string;
  table: RefObject<HTMLTableElement | null>;
}): WindowedRows {
  const top = useFirstRowTop(table);
  // Rows not rendered yet count at the average height of the rows measured
  // so far (the estimate before any): the page has about its whole length
  // from the first screen on, and a jump to its end lands there.
  const measured = useRef({ sizes: new Map<unknown, number>(), sum: 0 });
  const estimateSize = useCallback(() => {
    const m = measured.current;
    return m.sizes.size > 0 ? m.sum / m.sizes.size : estimate;
  }, [estimate]);
  const measureElement = useCallback((el: Element, entry: ResizeObserverEntry | undefined, v: Virtualizer<Window, Element>) => {
    const size = sizeAfterLayout(el, entry, v);
    const item = entry && v.measurementsCache[v.indexFromElement(el)];
    if (item) {
      const m = measured.current;
      m.sum += size - (m.sizes.get(item.key) ?? 0);
      m.sizes.set(item.key, size);
    }
    return size;
  }, []);
  const focused = useFocusedRow(table);
  const rangeExtractor = useCallback((range: Range) => {
    const rows = defaultRangeExtractor(range);
    if (focused === null || focused >= range.count || rows.length === 0) return rows;
    const first = rows[0];
    const last = rows[rows.length - 1];
    if (focused < first - KEEP_FOCUSED || focused > last + KEEP_FOCUSED) return rows;
    const from = Math.max(0, Math.min(first, focused - 1));
    const to = Math.min(range.count - 1, Math.max(last, focused + 1));
    return Array.from({ length: to - from + 1 }, (_, k) => from + k);
  }, [focused]);
  const virtualizer = useWindowVirtualizer({
    count,
    estimateSize,
    rangeExtractor,
    getItemKey: keyOf,
    overscan: OVERSCAN,
    scrollMargin: top,
    initialRect: { width: window.innerWidth, height: window.innerHeight },
    measureElement,
  });
  // Rows above the view that turn out taller or shorter than thought keep
  // the rows in view where they are by the browser's own scroll anchoring.
  // The virtualizer's correction on top of it moved them a second time, and
  // it scrolls from where the last scroll event left the window, so after a
  // scroll since (a row scrolled into view) it jumped back.
  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = () => false;
  const items = virtualizer.getVirtualItems();
  if (items.length === 0) return { items, before: 0, after: 0, measure: virtualizer.measureElement };
  const before = items[0].start - top;
  const after = Math.max(0, virtualizer.getTotalSize() - (items[items.length - 1].end - top));
  return { items, before, after, measure: virtualizer.measureElement };
}

function SpacerRow({ height, cols }: { height: number; cols: number }) {
  return (
    <tr aria-hidden="true" data-spacer="true">
      <td colSpan={cols} style={{ height, padding: 0, border: 0 }} />
    </tr>
  );
}

/** The rows standing in above the rendered ones. A striped table colours
 * rows by their place among their siblings, so there `first` (the index of
 * the first rendered row) sets how many spacer rows go in: each row keeps
 * its colour wherever the view starts. */
export function RowsAbove({ height, cols, first, striped }: { height: number; cols: number; first: number; striped?: boolean }) {
  if (height <= 0 && first === 0) return null;
  if (striped && first % 2 === 0) {
    return (
      <>
        <SpacerRow height={height} cols={cols} />
        <SpacerRow height={0} cols={cols} />
      </>
    );
  }
  return <SpacerRow height={height} cols={cols} />;
}

/** The rows standing in below the rendered ones. */
export function RowsBelow({ height, cols }: { height: number; cols: number }) {
  return height > 0 ? <SpacerRow height={height} cols={cols} /> : null;
}

/** A spacer row group, for tables whose items are row groups. */
export function GroupSpacer({ height, cols }: { height: number; cols: number }) {
  return height > 0 ? (
    <tbody aria-hidden="true" data-spacer="true">
      <SpacerRow height={height} cols={cols} />
    </tbody>
  ) : null;
}
