// The spacer rows of a windowed table.
import type { ReactElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { GroupSpacer, RowsAbove, RowsBelow } from './WindowedRows';

const spacers = (el: ReactElement) => renderToStaticMarkup(<table><tbody>{el}</tbody></table>).match(/data-spacer/g)?.length ?? 0;

describe('spacer rows', () => {
  // A striped table colours rows by their place among the row group's
  // rows: with the spacers in front, row `first` must keep its parity.
  it.each([
    [0, 0, true],
    [1, 90, true],
    [2, 180, true],
    [7, 630, true],
    [150, 13800, true],
    [0, 0, false],
    [1, 90, false],
    [2, 180, false],
  ])('view from row %d (%d px above), striped %s', (first, height, striped) => {
    const n = spacers(<RowsAbove height={height} cols={7} first={first} striped={striped} />);
    expect(n).toBe(first === 0 ? 0 : striped ? 2 - (first % 2) : 1);
    if (striped) expect((n + first) % 2).toBe(0);
  });

  it('the rows above take their whole height, the extra parity row none', () => {
    const html = renderToStaticMarkup(<table><tbody><RowsAbove height={180} cols={7} first={2} striped /></tbody></table>);
    expect(html.match(/height:\d+(px)?/g)).toEqual(['height:180px', 'height:0']);
    expect(html).toContain('colSpan="7"');
  });

  it.each([
    [0, 0],
    [450, 1],
  ])('below the view: %d px → %d spacer', (height, want) => {
    expect(spacers(<RowsBelow height={height} cols={7} />)).toBe(want);
    expect(renderToStaticMarkup(<table><GroupSpacer height={height} cols={9} /></table>).match(/<tbody/g)?.length ?? 0).toBe(want);
  });
});
