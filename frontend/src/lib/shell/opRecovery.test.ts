import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createOpRecovery } from './opRecovery';
import type { IncompleteOperation } from '../api/types';

const op = (id: string): IncompleteOperation => ({
  id,
  operation: 'move',
  label: 'rename',
  from: 'A/Plan.md',
  to: 'A/Plan 2027.md',
  notes: 20,
  started: '2026-12-16T10-00-00.000Z',
});

describe('operation recovery', () => {
  it('offers what the back end lists and drops an operation once resolved', async () => {
    const resolve = vi.fn().mockResolvedValue({ rewritten: 9, restored: 0, leftAsIs: ['n.md'] });
    const success = vi.fn();
    const r = createOpRecovery({
      list: async () => [op('a'), op('b')],
      resolve,
      success,
      failure: vi.fn(),
      refreshTree: async () => {},
    });
    await r.check();
    expect(get(r).map((x) => x.id)).toEqual(['a', 'b']);
    await r.resolve('a', 'finish');
    expect(resolve).toHaveBeenCalledWith('a', 'finish');
    expect(get(r).map((x) => x.id)).toEqual(['b']);
    expect(success).toHaveBeenCalledWith('opRecovery.finished', { n: 9, left: 1 });
  });

  it('keeps the operation and shows the reason when resolving fails', async () => {
    const failure = vi.fn();
    const r = createOpRecovery({
      list: async () => [op('a')],
      resolve: async () => Promise.reject('restoring the backup failed: disk full'),
      success: vi.fn(),
      failure,
      refreshTree: async () => {},
    });
    await r.check();
    await r.resolve('a', 'restore');
    expect(get(r)).toHaveLength(1);
    expect(failure).toHaveBeenCalledWith('restoring the backup failed: disk full');
    expect(get(r.busy)).toBe(false);
  });

  it('offers nothing when the list cannot be read', async () => {
    const r = createOpRecovery({
      list: async () => Promise.reject(new Error('no vault open')),
      resolve: vi.fn(),
      success: vi.fn(),
      failure: vi.fn(),
      refreshTree: async () => {},
    });
    await r.check();
    expect(get(r)).toEqual([]);
  });
});
