/** The brand mark: two rings, a sweep wedge, a hot dot and "VM". */
export function BrandMark({ size = 38 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 40 40" role="img" aria-label="Velmora">
      <circle cx="20" cy="20" r="18" fill="none" stroke="var(--vm-g)" strokeOpacity="0.55" strokeWidth="1.5" />
      <circle cx="20" cy="20" r="11" fill="none" stroke="var(--vm-g)" strokeOpacity="0.35" strokeWidth="1.2" />
      <path d="M20 20 L20 2 A18 18 0 0 1 35.6 11 Z" fill="var(--vm-g)" fillOpacity="0.35" />
      <circle cx="28" cy="12" r="2.3" fill="var(--vm-o)" />
      <text x="20" y="24" textAnchor="middle" fontSize="10" fontWeight="800" fill="var(--vm-txt)" fontFamily="inherit">
        VM
      </text>
    </svg>
  );
}

export function Brand() {
  return (
    <div className="vm-brand">
      <BrandMark />
      <div className="vm-brand-text">
        <div className="vm-brand-name">VELMORA</div>
        <div className="vm-brand-sub">Ostrind Group</div>
      </div>
    </div>
  );
}
