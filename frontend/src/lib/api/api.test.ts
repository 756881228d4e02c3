// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError, FakeBridge } from '../testing/fakeBridge';
import { api, emitUiEvent, kiClient, onUiEvent, Subscriptions, invokeCommand, onFilesChanged, snippetPieces } from './index';

let fake: FakeBridge;
beforeEach(() => {
  fake = new FakeBridge({ 'notes/a.md': '# A\n' }).install();
});
afterEach(() => fake.uninstall());

const lastCall = () => fake.calls[fake.calls.length - 1];

describe('api', () => {
  it('calls each command exactly once across the facade and the assistant client', async () => {
    const facade = Object.values(api) as ((...a: unknown[]) => Promise<unknown>)[];
    const ki = Object.values(kiClient) as ((...a: unknown[]) => Promise<unknown>)[];
    for (const method of [...facade, ...ki]) await method('x', 'y', 'z', 'w').catch(() => {});
    const commands = fake.calls.map((c) => c.cmd);
    // tags_for_tasks is skipped for an empty list, not for 'x'.
    expect(commands).toHaveLength(facade.length + ki.length);
    expect(new Set(commands).size).toBe(commands.length);
    expect(facade.length + ki.length + 1).toBe(135);
  });

  it.each([
    ['createFile without content', () => api.createFile('notes', 'b.md'), 'create_file', { parent: 'notes', name: 'b.md', content: null }],
    ['movePathTo without a new name', () => api.movePathTo('a.md', 'notes'), 'move_path_to', { from: 'a.md', destParent: 'notes', newName: null }],
    [
      'writeFileContent without a hash',
      () => api.writeFileContent('n.md', 'x'),
      'write_file_content',
      { path: 'n.md', content: 'x', expectedHash: null, mustExist: false },
    ],
    [
      'searchFulltext with no options',
      () => api.searchFulltext('q'),
      'search_fulltext',
      { query: 'q', limit: 50, excludePrefix: null, onlyPrefix: null },
    ],
    [
      'searchFulltext within a folder',
      () => api.searchFulltext('q', 10, { onlyPrefix: '03_Ressourcen' }),
      'search_fulltext',
      { query: 'q', limit: 10, excludePrefix: null, onlyPrefix: '03_Ressourcen' },
    ],
    ['deleteTag without a target', () => api.deleteTag('old'), 'delete_tag', { tag: 'old', transferTo: null, moveToInbox: true }],
    ['deleteTag with a target', () => api.deleteTag('old', 'new'), 'delete_tag', { tag: 'old', transferTo: 'new', moveToInbox: false }],
    [
      'deleteTaskToTrash without the expected line',
      () => api.deleteTaskToTrash('a.md', 3),
      'delete_task_to_trash',
      { file: 'a.md', line: 3, expectedRaw: null },
    ],
    [
      'createProject without a template',
      () => api.createProject('Work', 'Site'),
      'create_project',
      { area: 'Work', name: 'Site', templateStem: null },
    ],
    [
      'contextCounts',
      () => api.contextCounts(['00_Inbox.md'], '2026-12-16'),
      'context_counts',
      { excludeFiles: ['00_Inbox.md'], todayIso: '2026-12-16' },
    ],
    ['a command without arguments', () => api.listTree(), 'list_tree', {}],
  ])('%s sends its exact arguments', async (_name, run, cmd, args) => {
    await run().catch(() => {});
    expect(lastCall()).toEqual({ cmd, args });
  });

  it('never asks for the tags of no tasks', async () => {
    await expect(api.tagsForTasks([])).resolves.toEqual([]);
    expect(fake.calls).toEqual([]);
    fake.on('tags_for_tasks', () => [[9223372036854775809n, 'work']]);
    await expect(api.tagsForTasks([9223372036854775809n])).resolves.toEqual([[9223372036854775809n, 'work']]);
    expect(lastCall().args).toEqual({ taskIds: [9223372036854775809n] });
  });

  it.each([
    ['getLastVault', 'get_last_vault', () => api.getLastVault()],
    ['pickVaultDir', 'pick_vault_dir', () => api.pickVaultDir()],
    ['cloudDirLink', 'cloud_dir_link', () => api.cloudDirLink('p')],
  ])('%s turns a missing reply into null', async (_n, cmd, run) => {
    fake.on(cmd, () => undefined);
    await expect(run()).resolves.toBeNull();
  });

  it('keeps a content hash of 2^63 and more exact from the read to the guarded write', async () => {
    const read = await api.readFileWithHash('notes/a.md');
    expect(typeof read.contentHash).toBe('bigint');
    expect(read.contentHash >= 2n ** 63n).toBe(true);
    const saved = await api.writeFileContent('notes/a.md', '# A\nmore\n', read.contentHash);
    expect(saved.stale).toBeUndefined();
    expect(fake.files.get('notes/a.md')).toBe('# A\nmore\n');
    // The same hash rounded through a double no longer matches.
    const rounded = BigInt(Number(saved.contentHash));
    const refused = await api.writeFileContent('notes/a.md', 'lost', rounded);
    expect(refused.stale?.externalHash).toBe(saved.contentHash);
    expect(fake.files.get('notes/a.md')).toBe('# A\nmore\n');
  });

  it("passes the back end's error value on unchanged", async () => {
    await expect(api.renameTag('a', 'b')).rejects.toBe('Command rename_tag not found');
    const dto = { code: 'no_key', message: 'no key' };
    fake.on('ki_has_key', () => {
      throw new CommandError(dto);
    });
    await expect(kiClient.hasKey('openai')).rejects.toEqual(dto);
    await expect(invokeCommand('nope')).rejects.toBe('Command nope not found');
  });
});

describe('kiClient', () => {
  it('checkConnection answers failures instead of throwing', async () => {
    fake.on('ki_check_connection', () => {
      throw new CommandError({ code: 'invalid_key', message: 'rejected' });
    });
    await expect(kiClient.checkConnection('openai', 'm')).resolves.toEqual({
      ok: false,
      error: { code: 'invalid_key', message: 'rejected' },
    });
    fake.on('ki_check_connection', () => null);
    await expect(kiClient.checkConnection('openai', 'm')).resolves.toEqual({ ok: true });
  });

  it('sends nulls for absent fields and dispatches the stream by type in index order', async () => {
    let channelId = -1;
    fake.on('ki_agent_message', (args) => {
      channelId = Number((args.onEvent as { __nbChannel: number }).__nbChannel);
      return null;
    });
    const got: string[] = [];
    await kiClient.agentMessage(
      { provider: 'anthropic', messages: [{ role: 'user', content: 'hi' }] },
      {
        onToken: (t) => got.push(`token:${t}`),
        onTool: (n, d) => got.push(`tool:${n}:${d}`),
        onDone: (t) => got.push(`done:${t}`),
        onError: (c, m) => got.push(`error:${c}:${m}`),
      },
    );
    const { onEvent, ...rest } = lastCall().args;
    expect(rest).toEqual({
      provider: 'anthropic',
      model: null,
      messages: [{ role: 'user', content: 'hi' }],
      maxTokens: null,
      notePath: null,
      thinking: null,
      allowEdit: null,
      webSearch: null,
      private: null,
    });
    expect(onEvent).toEqual({ __nbChannel: channelId, load: fake.bridge.load });
    fake.pushChannel(channelId, 2, { type: 'thinking', text: 'skipped: no handler' });
    fake.pushChannel(channelId, 1, { type: 'tool', name: 'read', detail: 'a.md' });
    fake.pushChannel(channelId, 3, { type: 'mystery' });
    fake.endChannel(channelId, 6);
    fake.pushChannel(channelId, 0, { type: 'token', text: 'Hel' });
    fake.pushChannel(channelId, 5, { type: 'done', text: 'Hello' });
    fake.pushChannel(channelId, 4, { type: 'error', code: 'network', message: 'down' });
    fake.pushChannel(channelId, 6, { type: 'token', text: 'after the end' });
    expect(got).toEqual(['token:Hel', 'tool:read:a.md', 'error:network:down', 'done:Hello']);
  });
});

describe('events', () => {
  it('UI events reach their handlers on window until unsubscribed, and never the back end', () => {
    const seen: unknown[] = [];
    const off = onUiEvent('nb:open-new-folder', (d) => seen.push(d));
    emitUiEvent('nb:open-new-folder', { parent: '01_Projekte' });
    emitUiEvent('nb:open-add-area');
    off();
    emitUiEvent('nb:open-new-folder', { parent: 'later' });
    expect(seen).toEqual([{ parent: '01_Projekte' }]);
    expect(fake.calls).toEqual([]);
  });

  it('a back-end event reaches its handler as {payload}; Subscriptions start once and release all', () => {
    const handler = vi.fn();
    const subs = new Subscriptions();
    expect(subs.start(() => [onFilesChanged(handler)])).toBe(true);
    expect(subs.start(() => [onFilesChanged(handler)])).toBe(false);
    fake.emit('vault:files-changed', [{ path: 'a.md', kind: 'upsert' }]);
    subs.stop();
    fake.emit('vault:files-changed', []);
    expect(handler.mock.calls).toEqual([[{ payload: [{ path: 'a.md', kind: 'upsert' }] }]]);
  });
});

describe('search snippets', () => {
  it.each([
    ['plain text', [{ text: 'plain text', hit: false }]],
    [
      'a \u0002hit\u0003 and \u0002<b>more</b>\u0003…',
      [
        { text: 'a ', hit: false },
        { text: 'hit', hit: true },
        { text: ' and ', hit: false },
        { text: '<b>more</b>', hit: true },
        { text: '…', hit: false },
      ],
    ],
    ['\u0002whole\u0003', [{ text: 'whole', hit: true }]],
  ])('%j is cut into text and hits', (snippet, pieces) => expect(snippetPieces(snippet)).toEqual(pieces));
});
