// The time left of a scan run, from the pace of the channels done so far
// (each channel's listing plus the pause before the next).

export interface ScanTrack {
  /** When this run was first seen, and how many channels were done then. */
  t0: number;
  d0: number;
  total: number;
  /** The latest count of channels done, and when it was reached. */
  done: number;
  at: number;
}

type Scan = { running: boolean; done: number; total: number; deep_limit: number };

/** The track after seeing `scan` at `now`: a new one for a new run, none
 * when no ordinary run goes on (a deep scan has no count to go by). */
export function trackScan(prev: ScanTrack | null, scan: Scan | null, now: number): ScanTrack | null {
  if (!scan || !scan.running || scan.deep_limit > 0 || scan.total <= 0) return null;
  if (!prev || prev.total !== scan.total || scan.done < prev.done) {
    return { t0: now, d0: scan.done, total: scan.total, done: scan.done, at: now };
  }
  if (scan.done === prev.done) return prev;
  return { ...prev, done: scan.done, at: now };
}

/** The time left in milliseconds, once two channels were done while
 * watched; null before that and when every channel is done. */
export function scanLeftMs(t: ScanTrack | null, now: number): number | null {
  if (!t || t.done - t.d0 < 2 || t.done >= t.total) return null;
  const perChannel = (t.at - t.t0) / (t.done - t.d0);
  return Math.max(0, (t.total - t.done) * perChannel - (now - t.at));
}

/** "còn ~3 phút", "còn ~1 giờ 5 phút", "còn <1 phút". */
export function leftText(ms: number): string {
  const min = Math.ceil(ms / 60_000);
  if (ms < 60_000) return 'còn <1 phút';
  if (min < 60) return `còn ~${min} phút`;
  const h = Math.floor(min / 60);
  const m = min % 60;
  return `còn ~${h} giờ${m ? ` ${m} phút` : ''}`;
}
