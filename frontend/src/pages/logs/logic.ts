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
