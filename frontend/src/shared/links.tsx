// Links to TikTok. Inside the program's window they open through OpenURL
// (the system browser); in an ordinary browser they open in a new tab.
import type { CSSProperties, ReactNode } from 'react';
import { api } from '../api/client';
import { useShell } from './shell';

export const TIKTOK = 'https://www.tiktok.com';

export function profileLink(handle: string): string {
  return `${TIKTOK}/@${encodeURIComponent(handle)}`;
}

/** Only web links are ever opened. */
export function safeWebLink(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const u = new URL(url);
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.href : null;
  } catch {
    return null;
  }
}

export function openLink(url: string, inWindow: boolean): void {
  const safe = safeWebLink(url);
  if (!safe) return;
  if (inWindow) void api.OpenURL(safe);
  else window.open(safe, '_blank', 'noopener,noreferrer');
}

export function ExtLink({ href, children, className, style, title }: {
  href: string;
  children: ReactNode;
  className?: string;
  style?: CSSProperties;
  title?: string;
}) {
  const inWindow = useShell().status?.window ?? false;
  const safe = safeWebLink(href);
  if (!safe) return <span className={className} style={style}>{children}</span>;
  return (
    <a
      href={safe}
      target="_blank"
      rel="noopener noreferrer"
      className={className ?? 'vm-link'}
      style={style}
      title={title}
      onClick={(e) => {
        if (inWindow) {
          e.preventDefault();
          void api.OpenURL(safe);
        }
      }}
    >
      {children}
    </a>
  );
}
