// A page with unsaved edits can hold the navigation: it registers a guard,
// which the shell asks before changing the page. The guard either lets the
// change go on (true) or keeps it and calls `proceed` later, once the user
// has answered its question.
export type LeaveGuard = (proceed: () => void) => boolean;

let guard: LeaveGuard | null = null;

/** Sets the guard (null removes it); returns the function that removes it. */
export function setLeaveGuard(g: LeaveGuard | null): () => void {
  guard = g;
  return () => {
    if (guard === g) guard = null;
  };
}

/** True when the page may change now; otherwise the guard calls `proceed`
 * when the user lets it. */
export function mayLeave(proceed: () => void): boolean {
  return guard ? guard(proceed) : true;
}
