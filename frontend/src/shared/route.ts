// The page and its main filters live in the address's fragment
// ("#/videos?channel=3&days=7"), so a reload, the browser's back button and
// a bookmark land where the user was. Page changes add a history entry;
// filter changes replace the current one (back leaves the page, not every
// click on a filter).
import { useCallback, useMemo, useSyncExternalStore } from 'react';
import type { PageKey } from './choose';

const PAGES: readonly PageKey[] = [
  'dashboard', 'channels', 'quick', 'videos', 'alerts', 'hooks', 'analysis', 'settings', 'logs',
];

export type RouteParams = Record<string, string>;

export interface Route {
  page: PageKey;
  params: RouteParams;
}

/** Reads a fragment; anything unknown is the dashboard without filters. */
export function parseHash(hash: string): Route {
  const body = hash.replace(/^#\/?/, '');
  const q = body.indexOf('?');
  const name = decodeURIComponent(q < 0 ? body : body.slice(0, q));
  const page = (PAGES as readonly string[]).includes(name) ? (name as PageKey) : 'dashboard';
  const params: RouteParams = {};
  if (q >= 0) {
    for (const [k, v] of new URLSearchParams(body.slice(q + 1))) params[k] = v;
  }
  return { page, params };
}

/** The fragment of a page and its filters; empty values are left out. */
export function formatHash(page: PageKey, params: RouteParams = {}): string {
  const query = new URLSearchParams();
  for (const k of Object.keys(params).sort()) {
    if (params[k] !== '' && params[k] !== undefined) query.set(k, params[k]);
  }
  const qs = query.toString();
  return `#/${page}${qs ? `?${qs}` : ''}`;
}

/** A whole number from a filter parameter, or `fallback`. */
export function intParam(params: RouteParams, name: string, fallback: number): number {
  const raw = params[name];
  if (raw === undefined || !/^-?\d+$/.test(raw)) return fallback;
  return Number(raw);
}

function currentHash(): string {
  return typeof window === 'undefined' ? '' : window.location.hash;
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener('hashchange', onChange);
  window.addEventListener('popstate', onChange);
  window.addEventListener('velmora:route', onChange);
  return () => {
    window.removeEventListener('hashchange', onChange);
    window.removeEventListener('popstate', onChange);
    window.removeEventListener('velmora:route', onChange);
  };
}

/** The route in the address, following back, forward and edits by hand. */
export function useRoute(): Route {
  const hash = useSyncExternalStore(subscribe, currentHash, () => '');
  // One object per address, so effects that depend on it run on changes only.
  return useMemo(() => parseHash(hash), [hash]);
}

/** Opens a page (a new history entry unless it is already shown). */
export function pushRoute(page: PageKey, params: RouteParams = {}): void {
  const next = formatHash(page, params);
  if (next === window.location.hash) return;
  window.history.pushState(null, '', next);
  window.dispatchEvent(new Event('velmora:route'));
}

/** Changes the current page's filters in place. */
export function replaceParams(params: RouteParams): void {
  const { page } = parseHash(window.location.hash);
  const next = formatHash(page, params);
  if (next === window.location.hash) return;
  window.history.replaceState(null, '', next);
  window.dispatchEvent(new Event('velmora:route'));
}

/** The current page's filters and a setter that merges a change into them. */
export function useRouteParams(): [RouteParams, (patch: RouteParams) => void] {
  const { params } = useRoute();
  const set = useCallback((patch: RouteParams) => {
    replaceParams({ ...parseHash(window.location.hash).params, ...patch });
  }, []);
  return [params, set];
}
