// What the main area shows: the database screen while the database is not
// ready, the first-run tools screen while the tools are missing (settings
// stay reachable so tool paths can be entered), else the chosen page.
import type { Status } from '../api/types';

export type PageKey =
  | 'dashboard' | 'channels' | 'quick' | 'videos' | 'alerts' | 'hooks' | 'analysis' | 'settings' | 'logs';

export type MainView = { kind: 'database' } | { kind: 'tools' } | { kind: 'page'; page: PageKey };

export function chooseMain(status: Pick<Status, 'db_ready' | 'tools_ready'> | null, page: PageKey): MainView {
  if (status && !status.db_ready) return { kind: 'database' };
  if (status && !status.tools_ready && page !== 'settings') return { kind: 'tools' };
  return { kind: 'page', page };
}

/** The pill on "Cảnh báo": nothing at 0, "99+" above 99. */
export function unseenPill(n: number): string | null {
  if (!(n > 0)) return null;
  return n > 99 ? '99+' : String(n);
}
