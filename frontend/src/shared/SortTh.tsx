// A table header that sorts its table when clicked.
import { Table, UnstyledButton } from '@mantine/core';
import { IconArrowDown, IconArrowUp, IconSelector } from '@tabler/icons-react';
import type { CSSProperties, ReactNode } from 'react';
import type { SortState } from './sort';

interface Props {
  sortKey: string;
  sort: SortState | null;
  onSort: (key: string) => void;
  children: ReactNode;
  right?: boolean;
  w?: number;
  /** Only one order is offered (a paged list sorted by the program). */
  descOnly?: boolean;
}

export function SortTh({ sortKey, sort, onSort, children, right, w, descOnly }: Props) {
  const active = sort?.key === sortKey;
  const Arrow = !active ? IconSelector : sort.dir === 'asc' ? IconArrowUp : IconArrowDown;
  const style: CSSProperties = { whiteSpace: 'nowrap', textAlign: right ? 'right' : undefined };
  const label = typeof children === 'string' ? children : sortKey;
  const hint = descOnly ? `Xếp theo ${label.toLowerCase()} (giảm dần)` : `Xếp theo ${label.toLowerCase()}`;
  return (
    <Table.Th w={w} style={style} aria-sort={active ? (sort.dir === 'asc' ? 'ascending' : 'descending') : undefined}>
      <UnstyledButton className="vm-sortth" data-active={active || undefined} onClick={() => onSort(sortKey)} title={hint}>
        {children}
        <Arrow size={13} stroke={1.8} aria-hidden />
      </UnstyledButton>
    </Table.Th>
  );
}
