// The program's live events over one EventSource on /api/events.
// subscribe() returns the matching unsubscribe, so a page's listeners go
// when the page goes. When the stream drops, it is opened again after a
// growing pause (1 s, 2 s, 4 s … at most 30 s); listeners of
// "stream:reopened" then learn that events may have been missed.
import { useEffect, useRef } from 'react';
import { markSessionLost } from './client';

export type Handler = (payload: unknown) => void;

/** A local event sent after the stream came back from a drop. */
export const REOPENED = 'stream:reopened';

const handlers = new Map<string, Set<Handler>>();
const bound = new Set<string>();
let source: EventSource | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let failures = 0;
let dropped = false;
let stopped = false;

function deliver(name: string, payload: unknown) {
  const set = handlers.get(name);
  if (!set) return;
  for (const fn of [...set]) {
    try {
      fn(payload);
    } catch (e) {
      console.error(`listener of ${name} failed`, e);
    }
  }
}

function bind(name: string) {
  if (!source || bound.has(name) || name === REOPENED) return;
  bound.add(name);
  source.addEventListener(name, (ev) => {
    let payload: unknown = null;
    const data = (ev as MessageEvent<string>).data;
    if (data !== undefined && data !== '') {
      try {
        payload = JSON.parse(data);
      } catch {
        payload = data;
      }
    }
    deliver(name, payload);
  });
}

/** The pause before reconnect attempt n (1-based). */
export function reconnectDelay(n: number): number {
  return Math.min(30_000, 1000 * 2 ** Math.max(0, n - 1));
}

async function checkSession() {
  try {
    const res = await fetch('/api/GetStatus', { method: 'POST', body: '[]', headers: { 'Content-Type': 'application/json' } });
    if (res.status === 401) {
      markSessionLost();
      return false;
    }
  } catch {
    // The program is unreachable: keep trying.
  }
  return true;
}

function open() {
  if (stopped || typeof EventSource === 'undefined') return;
  bound.clear();
  const es = new EventSource('/api/events');
  source = es;
  for (const name of handlers.keys()) bind(name);
  es.onopen = () => {
    failures = 0;
    if (dropped) {
      dropped = false;
      deliver(REOPENED, null);
    }
  };
  es.onerror = () => {
    // EventSource retries by itself only while the server keeps the
    // answer open; an error status closes it for good. Take over either way
    // so the pause grows instead of hammering a program that is restarting.
    es.close();
    if (source === es) source = null;
    dropped = true;
    failures += 1;
    void checkSession().then((alive) => {
      if (!alive || stopped) return;
      if (retryTimer) clearTimeout(retryTimer);
      retryTimer = setTimeout(() => {
        retryTimer = null;
        open();
      }, reconnectDelay(failures));
    });
  };
}

/** Starts the stream (once). */
export function startEvents(): void {
  stopped = false;
  if (!source && !retryTimer) open();
}

/** Ends the stream; for tests and page unload. */
export function stopEvents(): void {
  stopped = true;
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  source?.close();
  source = null;
}

export function subscribe(name: string, fn: Handler): () => void {
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  set.add(fn);
  bind(name);
  return () => {
    const s = handlers.get(name);
    if (!s) return;
    s.delete(fn);
    if (s.size === 0) handlers.delete(name);
  };
}

/** Number of registered listeners, by event name (for diagnostics and tests). */
export function listenerCounts(): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [name, set] of handlers) out[name] = set.size;
  return out;
}

/** Listens to `names` while the component is shown; the latest `fn` is called. */
export function useEvents(names: string[], fn: Handler): void {
  const ref = useRef(fn);
  ref.current = fn;
  const key = names.join('|');
  useEffect(() => {
    const offs = key.split('|').filter(Boolean).map((n) => subscribe(n, (p) => ref.current(p)));
    return () => offs.forEach((off) => off());
  }, [key]);
}

declare global {
  interface Window {
    __velmora?: { listenerCounts: () => Record<string, number> };
  }
}
if (typeof window !== 'undefined') {
  window.__velmora = { listenerCounts };
}
