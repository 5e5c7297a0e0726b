// The first-run tools screen's rows and button, as pure functions.
import type { ToolProgress, ToolStatus } from '../../api/types';

/** Bytes as whole megabytes: bytes / 1,048,576 rounded, then " MB". */
export function mb(bytes: number): string {
  return `${Math.round((bytes || 0) / 1_048_576)} MB`;
}

export type RowState =
  | { kind: 'downloading'; percent: number }
  | { kind: 'extracting' }
  | { kind: 'error'; error: string }
  | { kind: 'present'; text: string }
  | { kind: 'missing' };

/** The state column: the latest progress event of the tool, else what the
 * tool folder holds. */
export function rowState(t: ToolStatus, p: ToolProgress | undefined): RowState {
  if (p?.phase === 'downloading') {
    return { kind: 'downloading', percent: p.total > 0 ? Math.min(100, (100 * p.done) / p.total) : 0 };
  }
  if (p?.phase === 'extracting') return { kind: 'extracting' };
  if (p?.phase === 'error') return { kind: 'error', error: p.error };
  if (t.present) return { kind: 'present', text: '✓ đã có' + (t.installed ? ` (bản ${t.installed})` : '') };
  return { kind: 'missing' };
}

/** The download button: the missing tools' total size, or nothing missing. */
export function downloadButton(items: ToolStatus[]): { text: string; disabled: boolean } {
  const missing = items.filter((t) => !t.present);
  if (missing.length === 0) return { text: 'Đã đủ công cụ', disabled: true };
  return { text: `Tải ngay (${mb(missing.reduce((n, t) => n + (t.item.size || 0), 0))})`, disabled: false };
}
