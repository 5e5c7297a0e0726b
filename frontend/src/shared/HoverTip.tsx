// A tooltip for table rows that costs nothing until the mouse reaches it.
//
// Every mounted Mantine Tooltip runs its floating-position hooks and mounts a
// portal: a <div> appended to the body, which React then equips with its
// whole set of event listeners, plus a second render once the portal exists.
// A table of a few hundred rows with several tooltips each spent seconds on
// that before its first frame. Here the child renders on its own until the
// first mouse entry; then the real Tooltip takes over, already open, and
// behaves as before (hover to show, leave to hide). Mantine's tooltips show
// on hover only (no focus or touch), so nothing else is lost meanwhile.
import { cloneElement, useLayoutEffect, useRef, useState, type MouseEvent, type ReactElement } from 'react';
import { Tooltip, type TooltipProps } from '@mantine/core';

type ChildProps = { onMouseEnter?: (e: MouseEvent<HTMLElement>) => void; ref?: unknown };

export function HoverTip({ children, ...props }: TooltipProps & { children: ReactElement<ChildProps> }) {
  const [armed, setArmed] = useState(false);
  // The element is replaced when the Tooltip takes over; keyboard focus, if
  // it sat there, moves to the new one.
  const node = useRef<HTMLElement | null>(null);
  const hadFocus = useRef(false);
  useLayoutEffect(() => {
    if (armed && hadFocus.current) node.current?.focus();
  }, [armed]);

  if (armed) {
    return (
      <Tooltip {...props} defaultOpened>
        {cloneElement(children, { ref: node })}
      </Tooltip>
    );
  }
  const own = children.props.onMouseEnter;
  return cloneElement(children, {
    ref: node,
    onMouseEnter: (e: MouseEvent<HTMLElement>) => {
      own?.(e);
      hadFocus.current = node.current !== null && node.current === document.activeElement;
      setArmed(true);
    },
  });
}
