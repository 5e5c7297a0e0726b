// Which repair steps the database screen offers.
import type { Status } from '../../api/types';

/**
 * - "connecting": no attempt has failed yet (a first start is still
 *   connecting): no steps, they would only alarm;
 * - "private": the program's own PostgreSQL failed: steps about it, since
 *   the system's database service has nothing to do with it;
 * - "service": a server the user set up (a connection string) failed: the
 *   system's service steps.
 */
export type RepairSteps = 'connecting' | 'private' | 'service';

export function repairSteps(status: Pick<Status, 'db_error' | 'db_mode'> | null): RepairSteps {
  if (!status || status.db_error.trim() === '') return 'connecting';
  return status.db_mode === 'embedded' ? 'private' : 'service';
}
