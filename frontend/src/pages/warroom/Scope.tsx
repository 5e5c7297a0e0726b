import { blips, placedLabels, type BlipChannel } from './scope';

/** The circular scope: rings, a sweep that turns while a scan runs, and a blip per channel. */
export function Scope({ channels, running }: { channels: BlipChannel[]; running: boolean }) {
  const list = blips(channels);
  const labelled = placedLabels(list);
  const hits = new Map(channels.map((c) => [c.handle, c.viral_count || 0]));
  return (
    <svg
      viewBox="0 0 240 240"
      width={260}
      height={260}
      role="img"
      aria-label="Màn hình velmora"
      data-testid="scope"
      style={{ maxWidth: '100%', height: 'auto', overflow: 'visible' }}
    >
      <defs>
        <linearGradient id="vm-sweep" x1="0" x2="1" y1="0" y2="0">
          <stop offset="0" stopColor="var(--vm-g)" stopOpacity="0" />
          <stop offset="1" stopColor="var(--vm-g)" stopOpacity="0.45" />
        </linearGradient>
      </defs>
      {[110, 75, 40].map((r) => (
        <circle key={r} cx="120" cy="120" r={r} fill="none" stroke="var(--vm-g)" strokeOpacity="0.22" />
      ))}
      <line x1="10" y1="120" x2="230" y2="120" stroke="var(--vm-g)" strokeOpacity="0.11" />
      <line x1="120" y1="10" x2="120" y2="230" stroke="var(--vm-g)" strokeOpacity="0.11" />
      <path
        className={running ? 'vm-sweep vm-sweep-run' : 'vm-sweep'}
        data-running={running ? 'true' : 'false'}
        d="M120 120 L120 10 A110 110 0 0 1 215 65 Z"
        fill="url(#vm-sweep)"
      />
      {list.map((b) => (
        <g key={b.handle} className="vm-blip" data-testid="blip" data-hot={b.hot ? 'true' : 'false'}>
          <title>{`@${b.handle} · ${hits.get(b.handle) ?? 0} video nổ`}</title>
          <circle
            cx={b.x}
            cy={b.y}
            r={b.r}
            className={b.hot ? 'vm-blip-hot' : undefined}
            fill={b.hot ? 'var(--vm-o)' : 'var(--vm-g)'}
            fillOpacity={b.hot ? 1 : 0.55}
            style={b.hot ? { animationDelay: `${b.delay}s` } : undefined}
          />
          {/* A label that would collide shows only while its blip is hovered. */}
          <text
            x={b.x}
            y={b.y - b.r - 4}
            textAnchor="middle"
            fontSize="8"
            fill="var(--vm-mut)"
            className={labelled.has(b.handle) ? undefined : 'vm-blip-label-hover'}
            data-testid="blip-label"
            data-placed={labelled.has(b.handle) ? 'true' : 'false'}
          >
            {b.label}
          </text>
        </g>
      ))}
    </svg>
  );
}
