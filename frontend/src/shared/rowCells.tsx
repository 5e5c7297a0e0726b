// Plain stand-ins for Mantine's Table.Td and Text in tables of hundreds of
// rows. Each Mantine component resolves props, styles and CSS variables
// through the theme on every render; in a 300-row table that was most of
// the time before the first frame. These write the same element, classes
// and variables directly, so the rows look exactly as before.
import type { CSSProperties, ReactNode } from 'react';
import { Table, Text } from '@mantine/core';

const TD = `${Table.classes.td} mantine-Table-td`;
const TEXT = `mantine-focus-auto ${Text.classes.root} mantine-Text-root`;

export function Td({ style, children }: { style?: CSSProperties; children?: ReactNode }) {
  return (
    <td className={TD} style={style}>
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
    <Tag className={className ? `${TEXT} ${className}` : TEXT} data-size={size} tabIndex={tabIndex} style={style}>
      {children}
    </Tag>
  );
}
