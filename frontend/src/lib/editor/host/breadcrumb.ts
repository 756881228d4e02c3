// The breadcrumb of a note path: parts under the areas, resources or archive
// root link into the explorer.

export type ParaRoot = 'areas' | 'resources' | 'archive';

export interface Crumb {
  label: string;
  /** Where the part opens in the explorer, for a linked part. */
  link: { root: ParaRoot; path: string } | null;
  current: boolean;
}

export function breadcrumb(path: string, roots: Partial<Record<ParaRoot, string | null>>): Crumb[] {
  const parts = path.split('/').filter(Boolean);
  return parts.map((label, i) => {
    const current = i === parts.length - 1;
    const upTo = parts.slice(0, i + 1).join('/');
    let link: Crumb['link'] = null;
    if (!current) {
      for (const root of ['areas', 'resources', 'archive'] as const) {
        const base = roots[root];
        if (base && (upTo === base || upTo.startsWith(base + '/'))) {
          link = { root, path: upTo === base ? '' : upTo.slice(base.length + 1) };
          break;
        }
      }
    }
    return { label, link, current };
  });
}
