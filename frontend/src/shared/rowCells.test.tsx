// The plain row elements must give exactly the markup of the Mantine
// components they stand in for, with the app's theme.
import type { ReactElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { ActionIcon, Badge, Group, MantineProvider, Table, Text } from '@mantine/core';
import { IconEye } from '@tabler/icons-react';
import { theme } from '../theme';
import { RowActionIcon, RowBadge, RowGroup, RowText, Tbody, Td, Tr } from './rowCells';

// Attribute order differs between the two (React writes attributes in prop
// order); the browser does not care, so each tag's attributes are sorted.
// The provider's style sheets are left out.
function normalised(el: ReactElement): string {
  const html = renderToStaticMarkup(<MantineProvider theme={theme}>{el}</MantineProvider>).replace(/<style[^>]*>.*?<\/style>/gs, '');
  return html.replace(/<([a-z]+)((?:\s+[\w:-]+(?:="[^"]*")?)*)\s*(\/?)>/g, (_m, tag: string, attrs: string, close: string) => {
    const list = attrs.match(/[\w:-]+(?:="[^"]*")?/g) ?? [];
    return `<${tag}${list.length ? ' ' + [...list].sort().join(' ') : ''}${close}>`;
  });
}

const noop = () => undefined;

describe('plain row elements give Mantine markup', () => {
  const cases: [string, ReactElement, ReactElement][] = [
    [
      'row',
      <Table highlightOnHover><Table.Tbody><Table.Tr data-testid="r" data-seen="false" style={{ fontWeight: 600 }} /></Table.Tbody></Table>,
      <Table highlightOnHover><Table.Tbody><Tr hover data-testid="r" data-seen="false" style={{ fontWeight: 600 }} /></Table.Tbody></Table>,
    ],
    [
      'striped row',
      <Table striped highlightOnHover><Table.Tbody><Table.Tr data-testid="r" /></Table.Tbody></Table>,
      <Table striped highlightOnHover><Table.Tbody><Tr striped hover data-testid="r" /></Table.Tbody></Table>,
    ],
    [
      'row of a table without hover',
      <Table><Table.Tbody><Table.Tr className="vm-group-row" tabIndex={0} aria-expanded /></Table.Tbody></Table>,
      <Table><Table.Tbody><Tr className="vm-group-row" tabIndex={0} aria-expanded /></Table.Tbody></Table>,
    ],
    [
      'row group',
      <Table><Table.Tbody className="g"><Table.Tr /></Table.Tbody></Table>,
      <Table><Tbody className="g"><Tr /></Tbody></Table>,
    ],
    [
      'cells',
      <Table><Table.Tbody><Table.Tr><Table.Td /><Table.Td colSpan={7} style={{ textAlign: 'right' }}>x</Table.Td></Table.Tr></Table.Tbody></Table>,
      <Table><Table.Tbody><Tr><Td /><Td colSpan={7} style={{ textAlign: 'right' }}>x</Td></Tr></Table.Tbody></Table>,
    ],
    [
      'text',
      <Text size="xs" c="var(--vm-mut)" fw={400} mt={2} className="vm-clamp2">t</Text>,
      <RowText size="xs" c="var(--vm-mut)" fw={400} mt={2} className="vm-clamp2">t</RowText>,
    ],
    [
      'inline text',
      <Text span size="sm" fw={600} fs="italic" tabIndex={0}>t</Text>,
      <RowText span size="sm" fw={600} fs="italic" tabIndex={0}>t</RowText>,
    ],
    [
      'light badge',
      <Badge color="indigo" variant="light" size="sm" tabIndex={0} style={{ textTransform: 'none', minWidth: 'max-content' }} data-testid="tg-badge">Nổ ×2</Badge>,
      <RowBadge color="indigo" variant="light" size="sm" tabIndex={0} style={{ textTransform: 'none', minWidth: 'max-content' }} data-testid="tg-badge">Nổ ×2</RowBadge>,
    ],
    [
      'badge in the primary colour',
      <Badge color="velmora" variant="light" size="sm" className="x" style={{ textTransform: 'none' }}>Đã gửi</Badge>,
      <RowBadge color="velmora" variant="light" size="sm" className="x" style={{ textTransform: 'none' }}>Đã gửi</RowBadge>,
    ],
    [
      'badge with a width',
      <Badge color="grape" variant="light" size="sm" style={{ textTransform: 'none' }} maw="100%">Câu hỏi</Badge>,
      <RowBadge color="grape" variant="light" size="sm" style={{ textTransform: 'none', maxWidth: '100%' }}>Câu hỏi</RowBadge>,
    ],
    [
      'filled badge, no colour',
      <Badge size="xs" variant="filled" style={{ textTransform: 'none', flex: '0 0 auto' }}>đại diện</Badge>,
      <RowBadge size="xs" variant="filled" style={{ textTransform: 'none', flex: '0 0 auto' }}>đại diện</RowBadge>,
    ],
    [
      'light icon button, grey',
      <ActionIcon size="sm" variant="light" color="gray" aria-label="a" onClick={noop}><IconEye size={14} /></ActionIcon>,
      <RowActionIcon size="sm" variant="light" color="gray" aria-label="a" onClick={noop}><IconEye size={14} /></RowActionIcon>,
    ],
    [
      'light icon button, no colour',
      <ActionIcon size="sm" variant="light" aria-label="a" className="x">i</ActionIcon>,
      <RowActionIcon size="sm" variant="light" aria-label="a" className="x">i</RowActionIcon>,
    ],
    [
      'subtle icon button',
      <ActionIcon size="sm" variant="subtle" aria-label="a" disabled={false}>i</ActionIcon>,
      <RowActionIcon size="sm" variant="subtle" aria-label="a" disabled={false}>i</RowActionIcon>,
    ],
    [
      'disabled icon button',
      <ActionIcon size="sm" variant="subtle" aria-label="a" disabled>i</ActionIcon>,
      <RowActionIcon size="sm" variant="subtle" aria-label="a" disabled>i</RowActionIcon>,
    ],
    [
      'group with a missing item',
      <Group gap={4} wrap="nowrap"><b>1</b>{false}<i>2</i></Group>,
      <RowGroup gap={4}><b>1</b>{false}<i>2</i></RowGroup>,
    ],
    ['wider group', <Group gap={8} wrap="nowrap">x</Group>, <RowGroup gap={8}>x</RowGroup>],
  ];
  it.each(cases)('%s', (_name, mantine, plain) => {
    expect(normalised(plain)).toBe(normalised(mantine));
  });
});
