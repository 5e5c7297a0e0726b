import { describe, expect, it } from 'vitest';
import { repairSteps } from './logic';
import type { RepairSteps } from './logic';

describe('repairSteps', () => {
  it.each<[string, { db_error: string; db_mode: string } | null, RepairSteps]>([
    ['status not loaded yet', null, 'connecting'],
    ['a first start, connecting', { db_error: '', db_mode: '' }, 'connecting'],
    ['the private server, connecting', { db_error: '', db_mode: 'embedded' }, 'connecting'],
    ['the private server failed', { db_error: 'không khởi động được Postgres kèm app', db_mode: 'embedded' }, 'private'],
    ['an external server failed', { db_error: 'connection refused', db_mode: 'external' }, 'service'],
    ['a failure before any mode was chosen', { db_error: 'lỗi', db_mode: '' }, 'service'],
  ])('%s', (_name, status, want) => expect(repairSteps(status)).toBe(want));
});
