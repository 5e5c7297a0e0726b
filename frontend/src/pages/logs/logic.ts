// Cells of the scan-log table, as pure functions.
import type { ScanLog } from '../../api/types';

/** Whole seconds from start to finish (at least 0) + "s"; "…" while running. */
export function durationText(l: Pick<ScanLog, 'started_at' | 'finished_at'>): string {
  if (!l.finished_at) return '…';
  const ms = Date.parse(l.finished_at) - Date.parse(l.started_at);
  if (!Number.isFinite(ms)) return '…';
  return `${Math.max(0, Math.floor(ms / 1000))}s`;
}

export function statusBadge(status: string): { label: string; color: 'velmora' | 'red' | 'gray' | 'blue' } {
  switch (status) {
    case 'ok':
      return { label: 'OK', color: 'velmora' };
    case 'error':
      return { label: 'Lỗi', color: 'red' };
    case 'skipped':
      return { label: 'Bỏ qua', color: 'gray' };
    case 'running':
      return { label: 'Đang chạy', color: 'blue' };
    default:
      return { label: status, color: 'gray' };
  }
}

export const STATUS_FILTERS = [
  { value: '', label: 'Mọi trạng thái' },
  { value: 'ok', label: 'OK' },
  { value: 'error', label: 'Lỗi' },
  { value: 'skipped', label: 'Bỏ qua' },
  { value: 'running', label: 'Đang chạy' },
];

/** The rows of one channel (by handle; "" for all) and one status ("" for all). */
export function filterLogs(logs: readonly ScanLog[], handle: string, status: string): ScanLog[] {
  return logs.filter((l) => (!handle || l.channel_handle === handle) && (!status || l.status === status));
}

/** The handles that occur in the rows, in alphabetical order. */
export function logHandles(logs: readonly ScanLog[]): string[] {
  return [...new Set(logs.map((l) => l.channel_handle).filter(Boolean))].sort((a, b) => a.localeCompare(b, 'vi'));
}
