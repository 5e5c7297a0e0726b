// Cells shared by the video, alert and hook tables.
import { Badge } from '@mantine/core';
import { hookBadge, likeRate } from './format';
import { HoverTip } from './HoverTip';
import { RowText } from './rowCells';

export function LikeRateCell({ velocity, kind }: { velocity: number; kind: string }) {
  const r = likeRate(velocity, kind);
  if (!r) return <span className="vm-mut">—</span>;
  return (
    <HoverTip label={r.tooltip}>
      <RowText span fw={600} size="sm" c={r.tone === 'primary' ? 'var(--mantine-primary-color-filled)' : 'var(--vm-mut)'} tabIndex={0}>
        {r.text}
      </RowText>
    </HoverTip>
  );
}

export function HookBadgeCell({ status, label, text }: { status: string; label: string; text: string }) {
  const b = hookBadge(status, label, text);
  if (!b) return <span className="vm-mut">—</span>;
  const badge = (
    <Badge color={b.color} variant="light" size="sm" tabIndex={b.tooltip ? 0 : undefined} style={{ textTransform: 'none' }}>
      {b.text}
    </Badge>
  );
  return b.tooltip ? (
    <HoverTip label={b.tooltip} multiline maw={380}>
      {badge}
    </HoverTip>
  ) : (
    badge
  );
}
