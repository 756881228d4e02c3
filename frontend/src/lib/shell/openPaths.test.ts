import { describe, expect, it, vi } from 'vitest';
import { processOpenPath, type OpenPathDeps } from './openPaths';

function deps(reply: { inside: boolean; rel: string | null }) {
  return {
    vaultOpen: () => true,
    api: { resolveVaultPath: vi.fn(async () => reply) },
    openInEditorTab: vi.fn(),
    offerImport: vi.fn(),
    toastKey: vi.fn(),
    toastText: vi.fn(),
  };
}

describe('processOpenPath', () => {
  it.each([
    [{ inside: true, rel: 'Notes/a.md' }, 'open'],
    [{ inside: true, rel: '' }, 'nothing'],
    [{ inside: false, rel: null }, 'import'],
  ])('a path resolved as %j leads to %s', async (reply, outcome) => {
    const d = deps(reply);
    await processOpenPath(d as unknown as OpenPathDeps, '/somewhere');
    expect(d.openInEditorTab).toHaveBeenCalledTimes(outcome === 'open' ? 1 : 0);
    expect(d.offerImport).toHaveBeenCalledTimes(outcome === 'import' ? 1 : 0);
  });
});
