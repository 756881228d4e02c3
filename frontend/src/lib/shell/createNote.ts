// The note a wikilink to a missing page creates.

export interface CreateNoteApi {
  createFolder(parent: string, name: string): Promise<unknown>;
  createFile(parent: string, name: string, content?: string | null): Promise<{ path: string }>;
}

export function cleanFolder(folder: string): string {
  return folder
    .trim()
    .replace(/\\/g, '/')
    .replace(/^(\.\/)+/, '')
    .replace(/\/+$/, '')
    .replace(/^\/+/, '');
}

export function createNoteTarget(folder: string, name: string): string {
  const f = cleanFolder(folder);
  return f === '' ? `${name}.md` : `${f}/${name}.md`;
}

// The program's own folder holds settings and backups, never notes.
export function isMetaFolder(folder: string): boolean {
  const first = cleanFolder(folder).split('/')[0];
  return first.toLowerCase() === '.nimbra';
}

// Creates the missing folders one level at a time, then the note. The file
// is created with `create_file`, which refuses a name that exists, so a note
// made meanwhile by someone else is never overwritten.
export async function createNote(api: CreateNoteApi, folder: string, name: string): Promise<string> {
  const parts = cleanFolder(folder)
    .split('/')
    .filter((p) => p !== '');
  let parent = '';
  for (const part of parts) {
    try {
      await api.createFolder(parent, part);
    } catch (e) {
      if (!String(e).includes('already exists')) throw e;
    }
    parent = parent === '' ? part : `${parent}/${part}`;
  }
  const created = await api.createFile(parent, `${name}.md`, `# ${name}\n`);
  return created.path;
}
