// The rules of the context dialogs: which names a context may take and which
// other contexts a context's tasks can move to.

export type TagNameCheck = { ok: true; value: string } | { ok: false; key: string };

const TAG_CHARS = /^[A-Za-z0-9_-]+$/;

// A new context's name: not empty, only ASCII letters, digits, "-" and "_",
// and not a context that already exists (ignoring case).
export function checkNewContextName(raw: string, existing: string[]): TagNameCheck {
  const value = raw.trim();
  if (value === '') return { ok: false, key: 'dialog.addContext.errEmpty' };
  if (!TAG_CHARS.test(value)) return { ok: false, key: 'dialog.tagRename.errCharset' };
  const lower = value.toLowerCase();
  if (existing.some((t) => t.toLowerCase() === lower)) return { ok: false, key: 'dialog.addContext.errExists' };
  return { ok: true, value };
}

// A context's new name in the edit dialog; its own name (in any case) is allowed.
export function checkRenamedContext(raw: string): TagNameCheck {
  const value = raw.trim();
  if (value === '') return { ok: false, key: 'dialog.tagRename.errEmpty' };
  if (!TAG_CHARS.test(value)) return { ok: false, key: 'dialog.tagRename.errCharset' };
  return { ok: true, value };
}

// Every tag once ignoring case (the first written form wins), sorted by the
// lower-cased name, without `except`.
export function otherTags(tags: string[], except: string | null): string[] {
  const byLower = new Map<string, string>();
  for (const t of tags) if (!byLower.has(t.toLowerCase())) byLower.set(t.toLowerCase(), t);
  const skip = except?.toLowerCase();
  return [...byLower.entries()]
    .filter(([lower]) => lower !== skip)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([, t]) => t);
}
