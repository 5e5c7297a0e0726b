// State the frame shares with every page: the program's status, the scan
// status, the unseen-alert count and the page switch.
import { createContext, useContext } from 'react';
import type { ScanStatus, Status } from '../api/types';
import type { PageKey } from './choose';

export interface ShellState {
  status: Status | null;
  scan: ScanStatus | null;
  unseen: number;
  page: PageKey;
  go: (page: PageKey) => void;
  reloadStatus: () => void;
  reloadUnseen: () => void;
  /** Reloads the status, the scan status and the unseen count. */
  reloadAll: () => void;
}

export const ShellContext = createContext<ShellState>({
  status: null,
  scan: null,
  unseen: 0,
  page: 'dashboard',
  go: () => undefined,
  reloadStatus: () => undefined,
  reloadUnseen: () => undefined,
  reloadAll: () => undefined,
});

export function useShell(): ShellState {
  return useContext(ShellContext);
}

/** True when the program runs on Windows (texts naming Windows tools). */
export function useIsWindows(): boolean {
  return useShell().status?.os === 'windows';
}
