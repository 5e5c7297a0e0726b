// Plain stand-ins for Mantine's Table.Tr, Table.Td, Text, Badge, ActionIcon
// and Group in tables of hundreds of rows. Each Mantine component resolves
// props, styles and CSS variables through the theme on every render; in a
// 300-row table that was most of the time before the first frame. Mantine's
// Table.Tr and Table.Td also read the table's context, a new object on
// every render of the table, so a memoised row re-rendered all the same
// whenever anything on its page changed. These write the same elements,
// classes, data attributes and variables directly, so the rows look and
// behave exactly as before (rowCells.test.tsx compares the markup).
import { forwardRef, type ButtonHTMLAttributes, type CSSProperties, type HTMLAttributes, type ReactNode } from 'react';
import {
  ActionIcon, Badge, Group, Table, Text, UnstyledButton, rem, useMantineTheme, type MantineTheme,
} from '@mantine/core';

const TBODY = `${Table.classes.tbody} mantine-Table-tbody`;
const TR = `${Table.classes.tr} mantine-Table-tr`;
const TD = `${Table.classes.td} mantine-Table-td`;
const TEXT = `${Text.classes.root} mantine-Text-root`;
const BADGE = `${Badge.classes.root} mantine-Badge-root`;
const BADGE_LABEL = `${Badge.classes.label} mantine-Badge-label`;
const ACTION = `${ActionIcon.classes.root} mantine-ActionIcon-root ${UnstyledButton.classes.root} mantine-UnstyledButton-root`;
const ACTION_ICON = `${ActionIcon.classes.icon} mantine-ActionIcon-icon`;
const GROUP = `${Group.classes.root} mantine-Group-root`;

type Colours = { background?: string; hover?: string; hoverColor?: string; color?: string; border?: string };

// The theme's colours of a variant, computed once per theme, colour and
// variant: the row tables use a handful of them.
const colourCache = new WeakMap<MantineTheme, Map<string, Colours>>();
function variantColours(theme: MantineTheme, color: string | undefined, variant: string): Colours {
  let byKey = colourCache.get(theme);
  if (!byKey) {
    byKey = new Map();
    colourCache.set(theme, byKey);
  }
  const key = `${color ?? ''}|${variant}`;
  let c = byKey.get(key);
  if (!c) {
    c = theme.variantColorResolver({ color: color || theme.primaryColor, theme, variant });
    byKey.set(key, c);
  }
  return c;
}

/** A group of rows: a table may hold several. */
export const Tbody = forwardRef<HTMLTableSectionElement, HTMLAttributes<HTMLTableSectionElement> & {
  [data: `data-${string}`]: string | number | undefined;
}>(function Tbody({ className, children, ...others }, ref) {
  return (
    <tbody ref={ref} className={className ? `${TBODY} ${className}` : TBODY} {...others}>
      {children}
    </tbody>
  );
});

type RowProps = HTMLAttributes<HTMLTableRowElement> & {
  /** The table is `striped`. */
  striped?: boolean;
  /** The table is `highlightOnHover`. */
  hover?: boolean;
  [data: `data-${string}`]: string | number | undefined;
};

/** A row of a table with the default row borders. */
export const Tr = forwardRef<HTMLTableRowElement, RowProps>(function Tr({ striped, hover, className, children, ...others }, ref) {
  return (
    <tr
      ref={ref}
      className={className ? `${TR} ${className}` : TR}
      data-with-row-border="true"
      data-striped={striped ? 'odd' : undefined}
      data-hover={hover ? 'true' : undefined}
      {...others}
    >
      {children}
    </tr>
  );
});

export function Td({ style, colSpan, children }: { style?: CSSProperties; colSpan?: number; children?: ReactNode }) {
  return (
    <td className={TD} style={style} colSpan={colSpan}>
      {children}
    </td>
  );
}

type TextProps = {
  size: 'xs' | 'sm';
  /** An inline <span> instead of a paragraph. */
  span?: boolean;
  /** A CSS colour. */
  c?: string;
  fw?: number;
  /** Top margin in pixels at the default scale. */
  mt?: number;
  fs?: 'italic';
  className?: string;
  tabIndex?: number;
  children?: ReactNode;
};

export function RowText({ size, span, c, fw, mt, fs, className, tabIndex, children }: TextProps) {
  const style = {
    '--text-fz': `var(--mantine-font-size-${size})`,
    '--text-lh': `var(--mantine-line-height-${size})`,
    marginTop: mt === undefined ? undefined : `calc(${mt / 16}rem * var(--mantine-scale))`,
    color: c,
    fontWeight: fw,
    fontStyle: fs,
  } as CSSProperties;
  const Tag = span ? 'span' : 'p';
  return (
    <Tag className={className ? `mantine-focus-auto ${className} ${TEXT}` : `mantine-focus-auto ${TEXT}`} data-size={size} tabIndex={tabIndex} style={style}>
      {children}
    </Tag>
  );
}

type BadgeProps = HTMLAttributes<HTMLDivElement> & {
  /** A theme colour; the primary colour when left out. */
  color?: string;
  variant: 'light' | 'filled';
  size: 'xs' | 'sm';
  [data: `data-${string}`]: string | undefined;
};

/** A badge with the theme's small radius (as the theme sets for badges). */
export const RowBadge = forwardRef<HTMLDivElement, BadgeProps>(function RowBadge(
  { color, variant, size, className, style, children, ...others },
  ref,
) {
  const c = variantColours(useMantineTheme(), color, variant);
  const vars = {
    '--badge-height': `var(--badge-height-${size})`,
    '--badge-padding-x': `var(--badge-padding-x-${size})`,
    '--badge-fz': `var(--badge-fz-${size})`,
    '--badge-radius': 'var(--mantine-radius-sm)',
    '--badge-bg': c.background,
    '--badge-color': c.color,
    '--badge-bd': c.border,
    ...style,
  } as CSSProperties;
  return (
    <div ref={ref} className={className ? `${className} ${BADGE}` : BADGE} data-variant={variant} data-size={size} {...others} style={vars}>
      <span className={BADGE_LABEL}>{children}</span>
    </div>
  );
});

type ActionProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  /** A theme colour; the primary colour when left out. */
  color?: string;
  variant: 'light' | 'subtle';
  size: 'sm';
  'aria-label': string;
};

/** An icon button. */
export const RowActionIcon = forwardRef<HTMLButtonElement, ActionProps>(function RowActionIcon(
  { color, variant, size, disabled, className, children, ...others },
  ref,
) {
  const c = variantColours(useMantineTheme(), color, variant);
  const vars = {
    '--ai-size': `var(--ai-size-${size})`,
    '--ai-bg': c.background,
    '--ai-hover': c.hover,
    '--ai-hover-color': c.hoverColor,
    '--ai-color': c.color,
    '--ai-bd': c.border,
  } as CSSProperties;
  const base = `mantine-focus-auto${disabled ? '' : ' mantine-active'}${className ? ` ${className}` : ''} ${ACTION}`;
  return (
    <button
      ref={ref}
      className={base}
      data-variant={variant}
      data-size={size}
      data-disabled={disabled ? 'true' : undefined}
      type="button"
      disabled={disabled}
      {...others}
      style={vars}
    >
      <span className={ACTION_ICON}>{children}</span>
    </button>
  );
});

/** A row of items that does not wrap, vertically centred. */
export function RowGroup({ gap, children }: { gap: number; children?: ReactNode }) {
  const style = {
    '--group-gap': rem(gap),
    '--group-align': 'center',
    '--group-justify': 'flex-start',
    '--group-wrap': 'nowrap',
  } as CSSProperties;
  return (
    <div className={GROUP} style={style}>
      {children}
    </div>
  );
}
