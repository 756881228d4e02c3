// The vault's folder tree. Note contents are read only by the views that
// show a note (through its buffer), never here.

import { get, writable } from 'svelte/store';
import { api, type TreeNode, type VaultChange } from '../api';
import { markOnce } from '../startTrace';
import { errorText } from '../errorText';

export type TreeState =
  { status: 'idle' } | { status: 'loading' } | { status: 'ready'; root: TreeNode; revalidating: boolean } | { status: 'error'; message: string };

// A refresh the watcher asks for this soon after a manual one would list the
// tree twice for the page's own writes.
export const WATCHER_REFRESH_QUIET_MS = 600;

export function treePaths(root: TreeNode, into = new Set<string>()): Set<string> {
  into.add(root.path);
  for (const child of root.children ?? []) treePaths(child, into);
  return into;
}

// The paths of each tree, gathered once: every watcher batch asks, and a
// large vault's tree is long to walk. A listing gives a new tree.
const pathsOf = new WeakMap<TreeNode, Set<string>>();
function knownPaths(root: TreeNode): Set<string> {
  let paths = pathsOf.get(root);
  if (!paths) pathsOf.set(root, (paths = treePaths(root)));
  return paths;
}

function createTreeStore() {
  const tree = writable<TreeState>({ status: 'idle' });
  let lastManualRefresh = 0;

  async function refresh(options: { fromWatcher?: boolean } = {}) {
    const now = Date.now();
    if (options.fromWatcher) {
      if (now - lastManualRefresh < WATCHER_REFRESH_QUIET_MS) return;
    } else {
      lastManualRefresh = now;
    }
    tree.update((s) => (s.status === 'ready' ? { ...s, revalidating: true } : { status: 'loading' }));
    try {
      const root = await api.listTree();
      tree.set({ status: 'ready', root, revalidating: false });
      markOnce('nb:tree-ready');
    } catch (e) {
      const s = get(tree);
      if (s.status === 'ready') {
        console.warn('[treeStore] revalidation failed, keeping prior tree', e);
        tree.set({ ...s, revalidating: false });
      } else {
        tree.set({ status: 'error', message: errorText(e) });
      }
    }
  }

  return {
    subscribe: tree.subscribe,
    refresh,
    // Lists the tree again when a change removes something or names a path
    // the tree does not hold.
    async refreshIfStructural(changes: VaultChange[]) {
      if (changes.length === 0) return;
      const s = get(tree);
      const known = s.status === 'ready' ? knownPaths(s.root) : new Set<string>();
      if (changes.some((c) => c.kind === 'remove' || !known.has(c.path))) await refresh({ fromWatcher: true });
    },
    reset() {
      tree.set({ status: 'idle' });
      lastManualRefresh = 0;
    },
  };
}

export const treeStore = createTreeStore();
