// Vault-relative paths as the back end sends them: "/"-separated, "" for the
// vault's root. The rules here are the back end's, so that the page and the
// index agree on which files are notes and what lies in a folder.

// A note's file name: the extension after the last dot is "md" in any case,
// and that dot does not begin the name (a file named ".md" is no note).
export function isMarkdownName(pathOrName: string): boolean {
  const dot = pathOrName.lastIndexOf('.');
  if (dot <= 0 || pathOrName.charCodeAt(dot - 1) === 0x2f || pathOrName.length - dot !== 3) return false;
  const m = pathOrName.charCodeAt(dot + 1) | 0x20;
  const d = pathOrName.charCodeAt(dot + 2) | 0x20;
  return m === 0x6d && d === 0x64;
}

// A note's name as titles show it, without ".md"; any other name as it is.
export function markdownStem(name: string): string {
  return isMarkdownName(name) ? name.slice(0, -3) : name;
}

// The folder a path lies in ("" at the root).
export function parentOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

const startsFolder = (path: string, folder: string) =>
  path.startsWith(folder) && (path.length === folder.length || path.charCodeAt(folder.length) === 0x2f);

const NON_ASCII = /[\u0080-\uffff]/;

// Whether `path` is `folder` or lies below it; "" is the root, under which
// everything lies, and trailing slashes of `folder` count for nothing. A path
// kept from an earlier session or typed may be decomposed where the index's
// are composed: the two forms of a name are one folder. The composed forms
// are made only where the plain test fails and a name is not ASCII (which is
// its own composed form), as the vault tree asks this of every node.
export function isUnder(path: string, folder: string): boolean {
  const f = folder.endsWith('/') ? folder.replace(/\/+$/, '') : folder;
  if (f === '' || startsFolder(path, f)) return true;
  return (NON_ASCII.test(path) || NON_ASCII.test(f)) && startsFolder(path.normalize('NFC'), f.normalize('NFC'));
}
