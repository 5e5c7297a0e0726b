import { describe, expect, it } from 'vitest';
import { mayLeave, setLeaveGuard } from './leaveGuard';

describe('leave guard', () => {
  it('lets every change go without a guard, holds it with one, and is gone once removed', () => {
    let went = 0;
    const proceed = () => (went += 1);
    expect(mayLeave(proceed)).toBe(true);

    let held: (() => void) | null = null;
    const remove = setLeaveGuard((p) => {
      held = p;
      return false;
    });
    expect(mayLeave(proceed)).toBe(false);
    expect(went).toBe(0);
    held!();
    expect(went).toBe(1);

    // A later guard replaced this one: removing the old one keeps the new.
    const removeNew = setLeaveGuard(() => false);
    remove();
    expect(mayLeave(proceed)).toBe(false);
    removeNew();
    expect(mayLeave(proceed)).toBe(true);
  });
});
