import { describe, expect, it } from 'vitest';
import {
  appendTaskLine,
  editTaskLine,
  isStaleLineError,
  moveTaskToFile,
  moveTaskWithText,
  StaleLineError,
  toggleDoneLine,
  toggleTodayMarkerLine,
  type TaskLineApi,
} from './taskLines';
import { loadTagTasks, toPageTasks, type PageTask, type TaskQueryApi, type TaskRow } from './pageTask';

// Notes in memory with hashes above 2^63, guarded writes as the back end does them.
function notes(initial: Record<string, string>) {
  const files = new Map(Object.entries(initial));
  const hashes = new Map<string, bigint>();
  let counter = 2n ** 63n + 5n;
  const hashOf = (path: string) => {
    if (!hashes.has(path)) hashes.set(path, counter++);
    return hashes.get(path)!;
  };
  const calls: { cmd: string; args: unknown[] }[] = [];
  const api: TaskLineApi & { unreadable?: boolean } = {
    async readFileWithHash(path) {
      calls.push({ cmd: 'read', args: [path] });
      if (api.unreadable) throw 'permission denied';
      const content = files.get(path);
      if (content === undefined) throw `not found: ${path}`;
      return { content, contentHash: hashOf(path) };
    },
    async writeFileContent(path, content, expectedHash) {
      calls.push({ cmd: 'write', args: [path, content, expectedHash] });
      if (files.has(path) && expectedHash !== null && expectedHash !== undefined && expectedHash !== hashOf(path)) {
        return { path, bytesWritten: 0, contentHash: hashOf(path), stale: { externalContent: files.get(path)!, externalHash: hashOf(path) } };
      }
      files.set(path, content);
      hashes.set(path, counter++);
      return { path, bytesWritten: content.length, contentHash: hashOf(path) };
    },
    async pathExists(path) {
      return files.has(path);
    },
    async moveTaskLine(...args) {
      calls.push({ cmd: 'move', args });
    },
    async deleteTaskToTrash(...args) {
      calls.push({ cmd: 'trash', args });
      return { id: 't1' };
    },
  };
  // Another program changes a note: new content, new hash.
  const outside = (path: string, content: string) => {
    files.set(path, content);
    hashes.set(path, counter++);
  };
  return { api, files, calls, outside };
}

const NOTE = 'a.md';

describe('editTaskLine', () => {
  it('changes only its line and keeps CRLF ends and the missing final newline', async () => {
    const n = notes({ [NOTE]: '# T\r\n- [ ] one\r\n- [ ] two #x ^id-abcde\r\nend' });
    const line = await toggleDoneLine(n.api, NOTE, 3, '- [ ] two #x ^id-abcde', '2024-05-01');
    expect(line).toBe('- [x] two #x ✅ 2024-05-01 ^id-abcde');
    expect(n.files.get(NOTE)).toBe('# T\r\n- [ ] one\r\n- [x] two #x ✅ 2024-05-01 ^id-abcde\r\nend');
  });

  it('writes guarded by the exact 64-bit hash of its read', async () => {
    const n = notes({ [NOTE]: '- [ ] a\n' });
    await toggleTodayMarkerLine(n.api, NOTE, 1, false, '- [ ] a');
    const write = n.calls.find((c) => c.cmd === 'write')!;
    expect(write.args[2]).toBe(2n ** 63n + 5n);
    expect(n.files.get(NOTE)).toBe('- [ ] a ☀️\n');
  });

  it.each([
    ['a line was added above', '- [ ] new\n- [ ] a\n'],
    ['the line was edited elsewhere', '- [ ] a changed\n'],
  ])('fails stale and writes nothing when %s', async (_, changed) => {
    const n = notes({ [NOTE]: changed });
    const err = await toggleDoneLine(n.api, NOTE, 1, '- [ ] a').catch((e) => e);
    expect(err).toBeInstanceOf(StaleLineError);
    expect(err.message).toBe('NB_STALE_LINE: line 1 in a.md changed since it was listed');
    expect(n.files.get(NOTE)).toBe(changed);
    expect(n.calls.some((c) => c.cmd === 'write')).toBe(false);
  });

  it('fails stale when the note changes between read and write', async () => {
    const n = notes({ [NOTE]: '- [ ] a\n' });
    const err = await editTaskLine(n.api, NOTE, 1, '- [ ] a', (l) => {
      n.outside(NOTE, '- [ ] a\n- [ ] b\n');
      return l + ' x';
    }).catch((e) => e);
    expect(isStaleLineError(err)).toBe(true);
    expect(n.files.get(NOTE)).toBe('- [ ] a\n- [ ] b\n');
  });

  it('reports a line beyond the note', async () => {
    const n = notes({ [NOTE]: '1\n2\n3\n4\n5' });
    await expect(toggleDoneLine(n.api, NOTE, 7, 'x')).rejects.toThrow('line 7 out of range (1..5)');
    await expect(toggleDoneLine(n.api, NOTE, 0, 'x')).rejects.toThrow('line 0 out of range (1..5)');
  });

  it('writes nothing for an edit that changes nothing', async () => {
    const n = notes({ [NOTE]: '- [ ] a #x\n' });
    expect(await editTaskLine(n.api, NOTE, 1, '- [ ] a #x', (l) => l)).toBe('- [ ] a #x');
    expect(n.calls.some((c) => c.cmd === 'write')).toBe(false);
  });
});

describe('isStaleLineError', () => {
  it.each([
    [new StaleLineError('a.md', 2), true],
    ['NB_STALE_LINE: line 3 in b.md changed since it was listed (expected "x", found "y")', true],
    ['line 9 out of range (file has 2 lines)', false],
    [new Error('disk full'), false],
  ])('%s → %s', (err, want) => expect(isStaleLineError(err)).toBe(want));
});

describe('appendTaskLine', () => {
  it.each([
    ['a missing note is created with the line and a final newline', undefined, ''],
    ['a note without final newline gets one first', '# Inbox', '# Inbox\n'],
    ['a note with final newline', '# Inbox\n', '# Inbox\n'],
    ['an empty note', '', ''],
  ])('%s', async (_, before, head) => {
    const n = notes(before === undefined ? {} : { [NOTE]: before });
    await appendTaskLine(n.api, NOTE, 'Buy milk', ['shopping']);
    expect(n.files.get(NOTE)).toMatch(new RegExp(`^${head.replace('#', '\\#')}- \\[ \\] Buy milk #shopping \\^id-[0-9a-f]{10}\\n$`));
  });

  it('guards the write of a new note so a note created meanwhile is kept', async () => {
    const n = notes({});
    await appendTaskLine(n.api, 'new.md', 'x');
    expect(n.calls.find((c) => c.cmd === 'write')!.args[2]).toBe(0x2d06800538d394c2n);
  });

  it('fails without writing when the note exists but cannot be read', async () => {
    const n = notes({ [NOTE]: 'keep' });
    n.api.unreadable = true;
    await expect(appendTaskLine(n.api, NOTE, 'x')).rejects.toBe('permission denied');
    expect(n.files.get(NOTE)).toBe('keep');
  });
});

const sample: PageTask = {
  id: 1,
  file: 'Inbox.md',
  line: 4,
  text: 'Call',
  done: false,
  due: null,
  prio: null,
  tags: [],
  blockId: 'id-abcde',
  project: null,
  hasTodayMarker: false,
  raw: '- [ ] Call @Garden_Shed ^id-abcde',
  doneDate: null,
  visibleFrom: null,
};

describe('moves', () => {
  it('does nothing when the target is the task note', async () => {
    const n = notes({});
    expect(await moveTaskToFile(n.api, sample, 'Inbox.md')).toBe('noop');
    expect(n.calls).toEqual([]);
  });

  it('moves the listed line, with a new text when given', async () => {
    const n = notes({});
    expect(await moveTaskToFile(n.api, sample, 'b.md')).toBe('moved');
    expect(await moveTaskWithText(n.api, sample, 'b.md', 'Call about it')).toBe('moved');
    expect(n.calls.map((c) => c.args)).toEqual([
      ['Inbox.md', 4, sample.raw, 'b.md', sample.raw],
      ['Inbox.md', 4, sample.raw, 'b.md', '- [ ] Call about it ^id-abcde'],
    ]);
  });
});

const row = (id: number, file: string): TaskRow => ({
  id,
  file,
  line: id,
  block_id: null,
  text: `t${id}`,
  done: false,
  due: null,
  prio: null,
  project: null,
  area: null,
  has_today_marker: false,
  raw: `- [ ] t${id}`,
  done_date: null,
  visible_from: null,
});

describe('loading', () => {
  function queries(rows: TaskRow[], pairs: [number, string][]) {
    const tagCalls: unknown[][] = [];
    const api: TaskQueryApi = {
      tasksForFile: async () => rows,
      tasksForToday: async () => rows,
      tasksForTag: async () => rows,
      tagsForTasks: async (ids) => {
        tagCalls.push(ids);
        return pairs;
      },
    };
    return { api, tagCalls };
  }

  it('fetches the tags of a whole list at once and never for an empty list', async () => {
    const q = queries(
      [row(1, 'a.md'), row(2, 'a.md')],
      [
        [1, 'a'],
        [1, 'b'],
      ],
    );
    const tasks = await toPageTasks(q.api, [row(1, 'a.md'), row(2, 'a.md')]);
    expect(tasks.map((t) => t.tags)).toEqual([['a', 'b'], []]);
    await toPageTasks(q.api, []);
    expect(q.tagCalls).toEqual([[1, 2]]);
  });

  it('leaves the excluded notes out of a tag list', async () => {
    const q = queries([row(1, 'Inbox.md'), row(2, 'b.md')], []);
    expect((await loadTagTasks(q.api, 'home', '04_Archiv', ['Inbox.md'])).map((t) => t.id)).toEqual([2]);
    expect(q.tagCalls).toEqual([[2]]);
  });
});
