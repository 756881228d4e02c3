// @vitest-environment jsdom
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError, FakeBridge } from '../testing/fakeBridge';
import { createActivityStore } from './activity';
import { attachExtensions, errorKey, historyFor, isImageFile, lastUserIndex, questionSummary, sentText, turnsOf, type PanelMessage } from './chat';
import { createChatStore, deriveTitle } from './conversations';
import { tokensToHtml } from './answerCode';
import { translate } from '../i18n';

describe('chat rules', () => {
  it.each([
    ['typed only', 'Hi', [], 'Hi'],
    ['a document', 'Read', [{ name: 'a.txt', text: 'A', truncated: false }], 'Read\n\n[Anhang „a.txt"]\n<<<\nA\n>>>'],
    [
      'no typed text, two documents',
      '',
      [
        { name: 'a.md', text: 'A', truncated: false },
        { name: 'b.pdf', text: 'B', truncated: true },
      ],
      '[Anhang „a.md"]\n<<<\nA\n>>>\n\n[Anhang „b.pdf", gekürzt]\n<<<\nB\n>>>',
    ],
  ])('the sent text with %s', (_, typed, docs, expected) => {
    expect(sentText(typed, docs)).toBe(expected);
  });

  it('sends user messages and finished answers with text, their sent text and images only when present', () => {
    const messages: PanelMessage[] = [
      { role: 'user', content: 'shown', sentContent: 'sent', images: ['data:image/png;base64,AA'] },
      { role: 'assistant', content: '', error: 'oops' },
      { role: 'user', content: '', images: ['data:image/png;base64,BB'] },
      { role: 'assistant', content: 'half an answer', error: 'cut off', errorDetail: 'response was cut off: x' },
      { role: 'user', content: 'again', images: [] },
      { role: 'assistant', content: '', stopped: true },
      { role: 'user', content: 'more' },
      { role: 'assistant', content: 'part', streaming: true },
    ];
    expect(historyFor(messages)).toEqual([
      { role: 'user', content: 'sent', images: ['data:image/png;base64,AA'] },
      { role: 'user', content: '', images: ['data:image/png;base64,BB'] },
      { role: 'assistant', content: 'half an answer' },
      { role: 'user', content: 'again' },
      { role: 'user', content: 'more' },
    ]);
    expect(turnsOf([...messages, { role: 'assistant', content: '  ' }])).toEqual([
      { role: 'user', content: 'shown' },
      { role: 'assistant', content: 'half an answer' },
      { role: 'user', content: 'again' },
      { role: 'user', content: 'more' },
    ]);
    expect(lastUserIndex(messages)).toBe(6);
  });

  // Any other code shows the event's own message (no key).
  it.each([
    ['no_key', 'No API key is set for this provider. Add one in Settings.'],
    ['invalid_key', 'The API key was rejected. Check it in Settings.'],
    ['rate_limit', 'Rate limit reached. Please wait a moment and try again.'],
    ['privacy_blocked', 'This note is marked ki-scan: false, so cloud AI is blocked for it.'],
    ['unavailable', 'The AI provider is currently unavailable.'],
    ['http', 'The AI provider returned an error.'],
    ['network', 'Network error. The AI provider could not be reached.'],
    ['truncated', 'The response was cut off before it finished.'],
    ['keychain', 'The keychain could not be accessed to read the API key.'],
    ['parse', 'The AI provider sent an unexpected response.'],
    ['daily_limit', 'The daily limit of requests to cloud models is reached. Raise it in Settings or try again tomorrow.'],
    ['stalled', 'No answer from the AI provider for 7 s.'],
    ['something_new', null],
    ['', null],
  ])('error code %j reads %j', (code, text) => {
    const key = errorKey(code);
    expect(key && translate(key, { n: 7 })).toBe(text);
  });

  it('cuts a long question for the history and offers images only to the local engine', () => {
    expect(questionSummary('x'.repeat(40))).toBe('x'.repeat(40));
    expect(questionSummary('x'.repeat(41))).toBe(`${'x'.repeat(40)}…`);
    expect(attachExtensions('ollama')).not.toContain('png');
    expect(attachExtensions('local-ai').slice(0, 5)).toEqual(['png', 'jpg', 'jpeg', 'webp', 'gif']);
    expect([isImageFile('/a/B.JPG'), isImageFile('/a.png/readme'), isImageFile('/a/b.pdf')]).toEqual([true, false, false]);
  });
});

describe('activity store', () => {
  it('lets only the current owner change the status, and keeps the 1000 newest entries', () => {
    const store = createActivityStore();
    const chat = store.begin('thinking', 'thinking…');
    const spell = store.begin('working', 'checking');
    store.setDetail('from the chat', chat);
    store.idle(chat);
    expect(get(store)).toMatchObject({ activity: 'working', detail: 'checking' });
    store.error('failed', spell);
    expect(get(store)).toMatchObject({ activity: 'error', detail: 'failed' });
    store.idle(spell);
    expect(get(store).activity).toBe('error');
    expect(store.begin('thinking', '', 99)).toBe(99);
    store.idle();
    expect(get(store)).toMatchObject({ activity: 'idle', detail: '' });

    for (let n = 1; n <= 1001; n++) store.push({ at: n, kind: 'chat', ok: true, summary: `#${n}` });
    const { history } = get(store);
    expect(history).toHaveLength(1000);
    expect([history[0].summary, history[0].id, history.at(-1)!.summary]).toEqual(['#1001', 1001, '#2']);
  });
});

describe('conversations', () => {
  it.each([
    [[{ role: 'user' as const, content: 'x'.repeat(60) }], `${'x'.repeat(48)}…`],
    [
      [
        { role: 'assistant' as const, content: 'hi' },
        { role: 'user' as const, content: '  Plan\n\tthe   trip ' },
      ],
      'Plan the trip',
    ],
    [[{ role: 'assistant' as const, content: 'only me' }], 'Neuer Chat'],
    [[{ role: 'user' as const, content: ' \n ' }], 'Neuer Chat'],
  ])('titles %j as %j', (turns, title) => expect(deriveTitle(turns, 'Neuer Chat')).toBe(title));

  let fake: FakeBridge;
  beforeEach(() => {
    fake = new FakeBridge().install();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    fake.uninstall();
    vi.restoreAllMocks();
  });

  it('saves to the front of the list, keeps the list on failures, and removes only what was deleted', async () => {
    const store = createChatStore(
      () => 'New chat',
      () => new Date(Date.UTC(2026, 11, 16, 9, 0, 0)),
    );
    fake.on('ki_chat_list', () => [
      { id: 'chat-1', title: 'One', updatedAt: 'a' },
      { id: 'chat-2', title: 'Two', updatedAt: 'b' },
    ]);
    await store.refresh();
    expect(get(store.loaded)).toBe(true);
    fake.on('ki_chat_save', () => null);
    expect(await store.save({ id: 'chat-2', createdAt: 'c', turns: [{ role: 'user', content: 'Renamed' }] })).toBe(true);
    expect(fake.callsOf('ki_chat_save')[0].chat).toEqual({
      id: 'chat-2',
      title: 'Renamed',
      createdAt: 'c',
      updatedAt: '2026-12-16T09:00:00.000Z',
      thinking: false,
      web: false,
      private: false,
      turns: [{ role: 'user', content: 'Renamed' }],
    });
    expect(get(store.metas).map((m) => m.id)).toEqual(['chat-2', 'chat-1']);
    expect(store.newId()).toBe(`chat-${Date.UTC(2026, 11, 16, 9, 0, 0)}`);

    fake.on('ki_chat_save', () => {
      throw new CommandError('disk full');
    });
    expect(await store.save({ id: 'chat-3', createdAt: 'c', turns: [] })).toBe(false);
    fake.on('ki_chat_delete', () => {
      throw new CommandError('permission denied');
    });
    expect(await store.remove('chat-1')).toBe('permission denied');
    expect(get(store.metas).map((m) => m.id)).toEqual(['chat-2', 'chat-1']);
    fake.on('ki_chat_delete', () => null);
    expect(await store.remove('chat-1')).toBeNull();
    expect(get(store.metas).map((m) => m.id)).toEqual(['chat-2']);

    fake.on('ki_chat_list', () => {
      throw new CommandError('no vault');
    });
    await store.refresh();
    expect(get(store.metas)).toEqual([]);
  });
});

describe('answer code colours', () => {
  it('wraps tokens in spans of their colour, escapes every piece, and refuses colours of another form', () => {
    const code = 'a<b "c" d';
    const html = tokensToHtml(code, [
      { from: 7, to: 9, color: 'red;background:url(x)', italic: false },
      { from: 0, to: 3, color: '#AbC123', italic: true },
      { from: 2, to: 4, color: '#000', italic: false },
    ]);
    expect(html).toBe('<span style="color:#AbC123;font-style:italic">a&lt;b</span> &quot;c&quot;<span style="color:inherit"> d</span>');
  });
});
