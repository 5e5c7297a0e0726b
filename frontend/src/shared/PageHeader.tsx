import type { ReactNode } from 'react';
import { ActionIcon, Tooltip, useComputedColorScheme, useMantineColorScheme } from '@mantine/core';
import { IconMoon, IconSun } from '@tabler/icons-react';
import { clockDay, number } from './format';
import { useShell } from './shell';
import { leftText, scanLeftMs, trackScan, type ScanTrack } from './scanEta';

function Chip({ tone, pulse, children }: { tone?: 'green' | 'blue' | 'red'; pulse?: boolean; children: ReactNode }) {
  return (
    <span className="vm-chip" data-tone={tone}>
      {tone && <span className="vm-dot" data-pulse={pulse ? 'true' : 'false'} />}
      {children}
    </span>
  );
}

/** The scan chip's text while a scan runs or waits; while runs are skipped
 * (a nearly full disk) it says why. */
export function scanChipText(
  scan: { running: boolean; current_handle: string; done: number; total: number; deep_limit: number; next_at: string | null; notice?: string },
  left: string | null = null,
): string {
  if (!scan.running && scan.notice) return scan.notice.charAt(0).toUpperCase() + scan.notice.slice(1);
  if (scan.running) {
    const handle = scan.current_handle || '…';
    return scan.deep_limit > 0
      ? `Quét sâu @${handle} · ${number(scan.deep_limit)} video`
      : `Đang quét @${handle} · ${scan.done}/${scan.total}` + (left ? ` · ${left}` : '');
  }
  return 'Bộ quét: chờ lượt' + (scan.next_at ? ` · kế tiếp ${clockDay(scan.next_at)}` : '');
}

function SchemeButton() {
  const { setColorScheme } = useMantineColorScheme();
  const scheme = useComputedColorScheme('dark');
  const dark = scheme === 'dark';
  return (
    <Tooltip label={dark ? 'Chuyển sang nền sáng' : 'Chuyển sang nền tối'}>
      <ActionIcon
        variant="default"
        radius="xl"
        size={32}
        aria-label="Đổi nền sáng/tối"
        onClick={() => setColorScheme(dark ? 'light' : 'dark')}
      >
        {dark ? <IconSun size={17} /> : <IconMoon size={17} />}
      </ActionIcon>
    </Tooltip>
  );
}

// The pace of the run under way, kept across pages: each page has its own
// header, and the estimate should not start over on every page change.
let track: ScanTrack | null = null;

export function PageHeader({ title, subtitle, actions }: { title: string; subtitle?: ReactNode; actions?: ReactNode }) {
  const { status, scan } = useShell();
  const now = Date.now();
  track = trackScan(track, scan, now);
  const leftMs = scanLeftMs(track, now);
  return (
    <header className="vm-header">
      <div>
        <h1 className="vm-title">{title}</h1>
        {subtitle !== undefined && subtitle !== null && subtitle !== '' && <div className="vm-subtitle">{subtitle}</div>}
      </div>
      <div className="vm-header-right">
        <div className="vm-chips">
          {status?.db_ready && scan && (
            <Chip tone={scan.running ? 'blue' : scan.notice ? 'red' : undefined} pulse={scan.running}>
              {scanChipText(scan, leftMs === null ? null : leftText(leftMs))}
            </Chip>
          )}
          {!status ? (
            <Chip>Đang khởi động…</Chip>
          ) : status.db_ready ? (
            <Chip tone="green" pulse>DB sẵn sàng</Chip>
          ) : (
            <Chip tone="red">DB chưa kết nối</Chip>
          )}
          <SchemeButton />
        </div>
        {actions && <div className="vm-actions">{actions}</div>}
      </div>
    </header>
  );
}
