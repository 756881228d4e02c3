import { describe, expect, it, vi } from 'vitest';
import { createUpdateChecker, type UpdateCheckerDeps } from './checker';

function deps(over: Partial<UpdateCheckerDeps> = {}) {
  const d = {
    check: vi.fn(async (_headers: Record<string, string>): Promise<typeof update | null> => null),
    downloadAndInstall: vi.fn(async () => null),
    close: vi.fn(async () => null),
    restart: vi.fn(async () => null),
    prereleaseUpdates: () => false,
    offer: vi.fn(async () => false),
    flush: vi.fn(async () => null),
    toast: vi.fn((_kind: string, _key: string, _values?: Record<string, string | number>) => {}),
    olderVersions: (n: number) => `${n} older`,
    log: { warn: vi.fn(), error: vi.fn() },
  };
  return Object.assign(d, over) as typeof d;
}

const update = { rid: 7, currentVersion: '1.0.0', version: '1.1.0', body: '## 1.1.0\n- new' };

describe('update checks', () => {
  it.each([
    ['silent, no update', false, async () => null, []],
    ['manual, no update', true, async () => null, ['updater.checking', 'updater.upToDate']],
    ['silent, failing', false, async () => Promise.reject('offline'), []],
    ['manual, failing', true, async () => Promise.reject('offline'), ['updater.checking', 'updater.failed']],
  ])('%s', async (_, manual, check, toasts) => {
    const d = deps({ check });
    await createUpdateChecker(d).checkForUpdates({ manual });
    expect(d.toast.mock.calls.map((c) => c[1])).toEqual(toasts);
  });

  it('sends the channel header only with pre-beta updates', async () => {
    for (const prerelease of [false, true]) {
      const d = deps({ prereleaseUpdates: () => prerelease });
      await createUpdateChecker(d).checkForUpdates({ manual: false });
      expect(d.check).toHaveBeenCalledWith(prerelease ? { 'X-Update-Channel': 'prerelease' } : {});
    }
  });

  it('runs one check at a time', async () => {
    let answer!: (v: null) => void;
    const d = deps();
    d.check.mockImplementationOnce(() => new Promise<null>((r) => (answer = r)));
    const checker = createUpdateChecker(d);
    const first = checker.checkForUpdates({ manual: true });
    await checker.checkForUpdates({ manual: true });
    answer(null);
    await first;
    expect(d.check).toHaveBeenCalledTimes(1);
    await checker.checkForUpdates({ manual: false });
    expect(d.check).toHaveBeenCalledTimes(2);
  });

  it('offers the notes; Later releases the update, Install reports a refused install', async () => {
    const later = deps({ check: vi.fn(async () => update) });
    await createUpdateChecker(later).checkForUpdates({ manual: false });
    expect(later.offer).toHaveBeenCalledWith({ version: '1.1.0', current: '1.0.0', notes: '## 1.1.0\n- new' });
    expect(later.close).toHaveBeenCalledWith(7);
    expect(later.downloadAndInstall).not.toHaveBeenCalled();

    const refused = deps({
      check: vi.fn(async () => update),
      offer: vi.fn(async () => true),
      downloadAndInstall: vi.fn(async () => Promise.reject('installing updates is not supported')),
    });
    await createUpdateChecker(refused).checkForUpdates({ manual: false });
    expect(refused.toast.mock.calls).toEqual([
      ['info', 'updater.downloading'],
      ['error', 'updater.failed', { error: 'installing updates is not supported' }],
    ]);
    expect(refused.restart).not.toHaveBeenCalled();
  });

  it('saves the notes before the restart', async () => {
    const order: string[] = [];
    const d = deps({
      check: vi.fn(async () => update),
      offer: vi.fn(async () => true),
      flush: vi.fn(async () => order.push('flush')),
      restart: vi.fn(async () => order.push('restart')),
    });
    await createUpdateChecker(d).checkForUpdates({ manual: true });
    expect(order).toEqual(['flush', 'restart']);
  });
});
