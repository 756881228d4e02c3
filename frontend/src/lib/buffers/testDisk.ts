// A vault on a map for the buffer and conflict tests. Its content hashes are
// bigints of 2^63 and more, so any loss of precision on the way from a reply
// back into `expectedHash` turns into a stale reply the tests notice.

import type { ContentHash, SaveResult } from '../api/types';
import { fnv1a32 } from './hash';
import type { BufferApi } from './bufferStore';

export function hashOf(text: string): bigint {
  return (1n << 63n) + (BigInt(fnv1a32(text)) << 16n) + BigInt(text.length & 0xffff);
}

export interface WriteCall {
  path: string;
  content: string;
  expectedHash: ContentHash | null;
}

export class TestDisk implements BufferApi {
  files = new Map<string, string>();
  writes: WriteCall[] = [];
  journal = new Map<string, { content: string; savedHash: number | null }>();
  journalOps: string[] = [];
  // Runs before a write is judged; may change the disk (another program) or
  // answer a value / throw to replace the normal reply.
  beforeWrite: ((call: WriteCall) => SaveResult | void | Promise<SaveResult | void>) | null = null;
  hang = false;
  // Texts the Reminders synchronisation wrote, by path, as the back end
  // remembers its own writes.
  syncWrites = new Map<string, string>();

  constructor(files: Record<string, string> = {}) {
    for (const [p, t] of Object.entries(files)) this.files.set(p, t);
  }

  async writeFileContent(path: string, content: string, expectedHash: ContentHash | null = null, mustExist = false): Promise<SaveResult> {
    const call = { path, content, expectedHash };
    this.writes.push(call);
    if (this.hang) return new Promise<SaveResult>(() => {});
    const replaced = await this.beforeWrite?.(call);
    if (replaced) return replaced;
    const disk = this.files.get(path);
    if ((expectedHash !== null || mustExist) && disk === undefined) {
      return { path, bytesWritten: 0, contentHash: 0, stale: { externalContent: '', externalHash: 0, missing: true } };
    }
    if (expectedHash !== null && disk !== undefined && hashOf(disk) !== expectedHash) {
      return {
        path,
        bytesWritten: 0,
        contentHash: hashOf(disk),
        stale: {
          externalContent: disk,
          externalHash: hashOf(disk),
          ...(this.syncWrites.get(path) === disk ? { bySync: true } : {}),
        },
      };
    }
    this.files.set(path, content);
    return { path, bytesWritten: new TextEncoder().encode(content).length, contentHash: hashOf(content) };
  }

  async readFileContentPeek(path: string) {
    const content = this.files.get(path);
    if (content === undefined) throw `no such file: ${path}`;
    return { content, contentHash: hashOf(content) };
  }

  async journalWrite(relPath: string, content: string, savedHash: number | null) {
    this.journalOps.push(`write ${relPath}`);
    this.journal.set(relPath, { content, savedHash });
    return null;
  }

  async journalClear(relPath: string) {
    this.journalOps.push(`clear ${relPath}`);
    this.journal.delete(relPath);
    return null;
  }
}
