// Edits of single task lines in the vault's notes. Every edit reads the note
// with its content hash, checks that the listed line still reads as listed,
// changes that one line and writes the note back guarded by the hash of the
// read, so a change made in between by anyone else is never overwritten.

import { errorText } from '../errorText';
import { localIsoDate } from './dates';
import { completeText, mintBlockId, newTaskLine, rewriteTaskBody, toggleDoneText, toggleTodayMarkerText } from './lineGrammar';
import type { ContentHash, FileWithHash, SaveResult } from '../api/types';
import type { PageTask } from './pageTask';

// What the task layer reads of a trash entry: its id, for the undo.
export interface TrashEntry {
  id: string;
}

// The commands the line edits need; names and arguments are the facade's.
export interface TaskLineApi {
  readFileWithHash(path: string): Promise<FileWithHash>;
  writeFileContent(path: string, content: string, expectedHash?: ContentHash | null): Promise<SaveResult>;
  pathExists(path: string): Promise<boolean>;
  moveTaskLine(source: string, line: number, expectedRaw: string, target: string, appendedLine: string): Promise<unknown>;
  deleteTaskToTrash(file: string, line: number, expectedRaw?: string | null): Promise<TrashEntry>;
}

export const STALE_LINE_CODE = 'NB_STALE_LINE';

export class StaleLineError extends Error {
  readonly filePath: string;
  readonly lineNo: number;

  constructor(filePath: string, lineNo: number) {
    super(`${STALE_LINE_CODE}: line ${lineNo} in ${filePath} changed since it was listed`);
    this.name = 'StaleLineError';
    this.filePath = filePath;
    this.lineNo = lineNo;
  }
}

// Both the page's own stale-line error and the back end's carry the code.
export function isStaleLineError(e: unknown): boolean {
  return e instanceof StaleLineError || errorText(e).includes(STALE_LINE_CODE);
}

const stripCr = (s: string) => (s.endsWith('\r') ? s.slice(0, -1) : s);

// The hash of an empty file. A note that did not exist when it was read is
// written guarded by it: should another program create the note meanwhile,
// the write is refused instead of replacing what it wrote.
const EMPTY_FILE_HASH = 0x2d06800538d394c2n;

// Reads, checks and rewrites line `line` (1-based) of a note; returns the new
// line without a CR. A transform that changes nothing writes nothing.
export async function editTaskLine(
  api: TaskLineApi,
  path: string,
  line: number,
  expectedRaw: string,
  transform: (line: string) => string,
): Promise<string> {
  const { content, contentHash } = await api.readFileWithHash(path);
  const pieces = content.split('\n');
  if (!Number.isInteger(line) || line < 1 || line > pieces.length) {
    throw new Error(`line ${line} out of range (1..${pieces.length})`);
  }
  const piece = pieces[line - 1];
  if (stripCr(piece) !== expectedRaw) throw new StaleLineError(path, line);
  const next = transform(piece);
  if (next === piece) return stripCr(next);
  pieces[line - 1] = next;
  const reply = await api.writeFileContent(path, pieces.join('\n'), contentHash);
  if (reply.stale) throw new StaleLineError(path, line);
  return stripCr(next);
}

export function toggleDoneLine(api: TaskLineApi, path: string, line: number, expectedRaw: string, date: string = localIsoDate()): Promise<string> {
  return editTaskLine(api, path, line, expectedRaw, (l) => toggleDoneText(l, date));
}

// Ticks an open task; a line that is already done is never re-opened.
export function completeLine(api: TaskLineApi, path: string, line: number, expectedRaw: string, date: string = localIsoDate()): Promise<string> {
  return editTaskLine(api, path, line, expectedRaw, (l) => completeText(l, date));
}

export function toggleTodayMarkerLine(api: TaskLineApi, path: string, line: number, hasMarker: boolean, expectedRaw: string): Promise<string> {
  return editTaskLine(api, path, line, expectedRaw, (l) => toggleTodayMarkerText(l, hasMarker));
}

// Appends a new open task with a fresh block id to the end of a note,
// creating the note when it does not exist.
export async function appendTaskLine(api: TaskLineApi, path: string, text: string, tags: string[] = []): Promise<void> {
  let content = '';
  let hash: ContentHash = EMPTY_FILE_HASH;
  try {
    const read = await api.readFileWithHash(path);
    content = read.content;
    hash = read.contentHash;
  } catch (readError) {
    let exists = true;
    try {
      exists = await api.pathExists(path);
    } catch {
      // Unknown whether the note exists: writing could replace it.
    }
    if (exists) throw readError;
  }
  const separator = content === '' || content.endsWith('\n') ? '' : '\n';
  const line = newTaskLine(text, tags, mintBlockId());
  const reply = await api.writeFileContent(path, content + separator + line + '\n', hash);
  if (reply.stale) throw new Error(`adding a task to ${path}: the note changed on disk meanwhile; nothing was written`);
}

export type MoveOutcome = 'noop' | 'moved';

export async function moveTaskToFile(api: TaskLineApi, task: PageTask, target: string): Promise<MoveOutcome> {
  if (target === task.file) return 'noop';
  await api.moveTaskLine(task.file, task.line, task.raw, target, task.raw);
  return 'moved';
}

export async function moveTaskWithText(api: TaskLineApi, task: PageTask, target: string, text: string): Promise<MoveOutcome> {
  if (target === task.file) return 'noop';
  await api.moveTaskLine(task.file, task.line, task.raw, target, rewriteTaskBody(task.raw, text));
  return 'moved';
}

export function trashTask(api: TaskLineApi, task: PageTask): Promise<TrashEntry> {
  return api.deleteTaskToTrash(task.file, task.line, task.raw);
}
