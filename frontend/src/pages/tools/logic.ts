// The first-run tools screen's rows and button, as pure functions.
import type { ToolCheck, ToolProgress, ToolStatus } from '../../api/types';

/** Bytes as whole megabytes: bytes / 1,048,576 rounded, then " MB". */
export function mb(bytes: number): string {
  return `${Math.round((bytes || 0) / 1_048_576)} MB`;
}

export type RowState =
  | { kind: 'downloading'; percent: number }
  | { kind: 'extracting' }
  | { kind: 'error'; error: string }
  | { kind: 'present'; text: string }
  | { kind: 'stale'; text: string }
  | { kind: 'missing' };

/** The state column: the latest progress event of the tool, else what the
 * tool folder holds. */
export function rowState(t: ToolStatus, p: ToolProgress | undefined, check?: ToolCheck): RowState {
  if (p?.phase === 'downloading') {
    return { kind: 'downloading', percent: p.total > 0 ? Math.min(100, (100 * p.done) / p.total) : 0 };
  }
  if (p?.phase === 'extracting') return { kind: 'extracting' };
  if (p?.phase === 'error') return { kind: 'error', error: p.error };
  if (t.present) return { kind: 'present', text: '✓ đã có' + (t.installed ? ` (bản ${t.installed})` : '') };
  // Not in the tool folder, but the machine has one the check found (the
  // system's package, say) that cannot be used: say what is there and why.
  if (check && check.version && !check.ok) return { kind: 'stale', text: staleText(check) };
  return { kind: 'missing' };
}

/** The download button: the missing tools' total size, or nothing missing. */
export function downloadButton(items: ToolStatus[]): { text: string; disabled: boolean } {
  const missing = items.filter((t) => !t.present);
  if (missing.length === 0) return { text: 'Đã đủ công cụ', disabled: true };
  return { text: `Tải ngay (${mb(missing.reduce((n, t) => n + (t.item.size || 0), 0))})`, disabled: false };
}

/** "đã có bản 2023.03.04 — quá cũ, cần 2024.03.10 trở lên" for a yt-dlp the
 * check found too old, else the version with the check's own error. */
export function staleText(c: ToolCheck): string {
  const need = /cần bản (\S+) trở lên/.exec(c.error);
  if (/quá cũ/.test(c.error)) return `đã có bản ${c.version} — quá cũ${need ? `, cần ${need[1]} trở lên` : ''}`;
  return `đã có bản ${c.version} — ${c.error}`;
}

/** The check's row of a tool of the catalogue, by name. */
export function checkOf(checks: ToolCheck[] | null, name: string): ToolCheck | undefined {
  return checks?.find((c) => c.name === name);
}

/** The notice after a download that went through: what is there now. */
export function installedText(items: ToolStatus[]): string {
  const have = items.filter((t) => t.present).map((t) => (t.installed ? `${t.item.name} ${t.installed}` : t.item.name));
  return have.length ? `Đã tải xong ${have.join(', ')}` : 'Đã tải xong';
}

export interface OptionalRow {
  name: string;
  present: boolean;
  /** The check's text: the version or size when present, else why not. */
  detail: string;
}

/** The optional speech-to-text tools, as the check sees them: whisper-cli
 * and its model, which the hooks of videos without subtitles need. */
export function optionalRows(checks: ToolCheck[] | null): OptionalRow[] {
  return ['whisper-cli', 'model whisper'].map((name) => {
    const c = checkOf(checks, name);
    return { name, present: Boolean(c?.ok), detail: c ? (c.ok ? c.version || c.path : c.error) : '' };
  });
}
