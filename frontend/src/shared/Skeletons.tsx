import { Table } from '@mantine/core';

const widths = ['72%', '48%', '85%', '60%', '38%', '66%', '52%', '80%'];

export function SkeletonBar({ i = 0, w }: { i?: number; w?: string }) {
  return <span className="vm-skel" style={{ width: w ?? widths[i % widths.length] }} />;
}

/** Placeholder rows until a table's first data arrives. */
export function SkeletonRows({ rows, cols }: { rows: number; cols: number }) {
  let k = 0;
  return (
    <>
      {Array.from({ length: rows }, (_, r) => (
        <Table.Tr key={r} aria-hidden="true" data-skeleton="true">
          {Array.from({ length: cols }, (_, c) => (
            <Table.Td key={c}>
              <SkeletonBar i={k++} />
            </Table.Td>
          ))}
        </Table.Tr>
      ))}
    </>
  );
}

/** A placeholder card of a card grid. */
export function SkeletonCard({ height = 300 }: { height?: number }) {
  return (
    <div className="vm-panel" style={{ height, padding: 14, display: 'flex', flexDirection: 'column', gap: 10 }} aria-hidden="true" data-skeleton="true">
      <span className="vm-skel" style={{ height: height * 0.55, width: '100%', borderRadius: 10 }} />
      <SkeletonBar i={0} />
      <SkeletonBar i={1} />
      <SkeletonBar i={2} />
    </div>
  );
}
