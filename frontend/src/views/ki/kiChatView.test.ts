// @vitest-environment jsdom
// The chat view in its tab, as the app shell shows the active tab's view,
// over stored chats of the fake bridge; answers written by the test on the
// request's channel.
import '../../lib/testing/domShims';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetLocaleForTest } from '../../lib/i18n/translate';
import { kiActivity } from '../../lib/ki/activity';
import { settingsStore } from '../../lib/stores';
import { tabStore } from '../../lib/shell/session';
import { CommandError, FakeBridge } from '../../lib/testing/fakeBridge';
import { ScriptedChannel } from '../../lib/testing/scriptedChannel';
import ActiveTabFixture from '../../lib/testing/ActiveTabFixture.svelte';
import { toastStore } from '../../lib/ui';

let fake: FakeBridge;
let script: ScriptedChannel;
let stored: Map<string, Record<string, unknown>>;

const chat = (id: string, title: string, turns: [string, string][]) => ({
  id,
  title,
  createdAt: '2026-12-01T08:00:00.000Z',
  updatedAt: 'x',
  thinking: false,
  web: false,
  turns: turns.map(([role, content]) => ({ role, content })),
});

beforeEach(async () => {
  resetLocaleForTest();
  tabStore.reset();
  kiActivity.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  stored = new Map([
    [
      'chat-5',
      chat('chat-5', 'Trip plans', [
        ['user', 'Plan the trip'],
        ['assistant', 'Go north.'],
      ]),
    ],
    [
      'chat-6',
      chat('chat-6', 'Garden', [
        ['user', 'Water?'],
        ['assistant', 'Daily.'],
      ]),
    ],
  ]);
  fake = new FakeBridge().install();
  script = new ScriptedChannel(fake);
  fake
    .on('get_ui_settings', () => ({ locale: 'en', ki: { provider: 'ollama' } }))
    .on('ki_chat_list', () => [...stored.values()].map(({ id, title, updatedAt }) => ({ id, title, updatedAt })))
    .on('ki_chat_read', ({ id }) => {
      const found = stored.get(String(id));
      if (!found) throw new CommandError('no such chat');
      return found;
    })
    .on('ki_chat_save', ({ chat }) => void stored.set(String((chat as { id: string }).id), chat as Record<string, unknown>))
    .on('ki_chat_delete', ({ id }) => void stored.delete(String(id)))
    .on('ki_send_message', (args) => void script.take(args))
    .on('ki_cancel', () => null);
  await settingsStore.refresh();
});
afterEach(() => {
  cleanup();
  settingsStore.reset();
  fake.uninstall();
  vi.restoreAllMocks();
});

const items = () =>
  [...document.querySelectorAll('.conv-item')].map(
    (li) => `${li.querySelector('.conv-open')!.textContent}${li.classList.contains('active') ? ' *' : ''}`,
  );
const answerTexts = () => [...document.querySelectorAll('.ki-msg.ki .ki-md')].map((m) => m.textContent!.trim());
const panelTexts = () => [...document.querySelectorAll('.ki-msg')].map((m) => m.textContent!.trim());
const turnsOf = (id: string) => (stored.get(id)?.turns as { role: string; content: string }[] | undefined)?.map((t) => `${t.role}: ${t.content}`);
const input = () => document.querySelector('.ki-chat-input') as HTMLTextAreaElement;
const requests = () => fake.callsOf('ki_send_message');

async function ask(text: string) {
  const before = requests().length;
  await fireEvent.input(input(), { target: { value: text } });
  await fireEvent.keyDown(input(), { key: 'Enter' });
  await waitFor(() => expect(requests()).toHaveLength(before + 1));
}

// The tab shows the chat view: a new chat, or the stored one `id`.
async function chatTab(id?: string, pinned = false) {
  tabStore.setActiveView(id ? { type: 'ki-chat', conversationId: id } : { type: 'ki-chat' });
  if (pinned) tabStore.pinTab(tabStore.activeTabId);
  render(ActiveTabFixture);
  // The first view of a run loads its modules on demand: slow on a busy machine.
  await waitFor(() => expect(items().length).toBe(stored.size), { timeout: 20000 });
}

describe('KiChatView', () => {
  it('stores a new chat from its first message, lists it on top as the open one, and keeps the panel', async () => {
    await chatTab();
    await fireEvent.input(input(), { target: { value: 'What is   due\ntoday?' } });
    await fireEvent.keyDown(input(), { key: 'Enter' });
    await waitFor(() => expect(fake.callsOf('ki_chat_save')).toHaveLength(1));
    const [{ chat: saved }] = fake.callsOf('ki_chat_save') as { chat: { id: string; title: string } }[];
    expect(saved.id).toMatch(/^chat-\d+$/);
    expect(saved.title).toBe('What is due today?');
    expect(tabStore.activeView).toEqual({ type: 'ki-chat', conversationId: saved.id });
    await waitFor(() => expect(items()).toEqual(['What is due today? *', 'Trip plans', 'Garden']));
    script.push({ type: 'done', text: 'Nothing.' });
    await waitFor(() => expect(fake.callsOf('ki_chat_save')).toHaveLength(2));
    expect(fake.callsOf('ki_chat_read')).toEqual([]);
    expect(turnsOf(saved.id)).toEqual(['user: What is   due\ntoday?', 'assistant: Nothing.']);
    expect(panelTexts()[0]).toBe('What is   due\ntoday?'.trim());
  });

  it('in a pinned tab keeps one tab and one panel: both exchanges of a new chat stored, entries and New chat shown in place', async () => {
    await chatTab(undefined, true);
    await ask('First');
    script.push({ type: 'token', text: 'Hel' }, { type: 'token', text: 'lo' }, { type: 'done', text: '' });
    await waitFor(() => expect(document.querySelectorAll('.ki-msg-actions')).toHaveLength(1));
    expect(answerTexts()).toEqual(['Hello']);
    await ask('Second');
    script.push({ type: 'token', text: 'Again' }, { type: 'done', text: '' });
    await waitFor(() => expect(answerTexts()).toEqual(['Hello', 'Again']));
    expect(tabStore.tabs).toHaveLength(1);
    const id = (tabStore.activeView as { conversationId?: string }).conversationId!;
    expect(id).toMatch(/^chat-\d+$/);
    expect(turnsOf(id)).toEqual(['user: First', 'assistant: Hello', 'user: Second', 'assistant: Again']);
    // The second request carried the first exchange.
    expect(requests()[1].messages).toEqual([
      { role: 'user', content: 'First' },
      { role: 'assistant', content: 'Hello' },
      { role: 'user', content: 'Second' },
    ]);
    expect(fake.callsOf('ki_chat_read')).toEqual([]);

    await fireEvent.click(screen.getByRole('button', { name: 'Trip plans' }));
    await waitFor(() => expect(panelTexts()[0]).toBe('Plan the trip'));
    expect(tabStore.tabs).toHaveLength(1);
    expect(tabStore.activeView).toEqual({ type: 'ki-chat', conversationId: 'chat-5' });
    await fireEvent.click(screen.getByRole('button', { name: 'New chat' }));
    await waitFor(() => expect(panelTexts()).toEqual([]));
    expect(tabStore.tabs).toHaveLength(1);
    expect(tabStore.tabs[0]).toMatchObject({ pinned: true, view: { type: 'ki-chat' } });
  });

  // Leaving an answer while it arrives: the request is stopped, what arrived
  // is stored with its conversation, the status bar is ready again.
  it.each([
    ['another conversation', () => fireEvent.click(screen.getByRole('button', { name: 'Garden' })), ['Water?', 'Daily.']],
    ['New chat', () => fireEvent.click(screen.getByRole('button', { name: 'New chat' })), []],
    ['Back', () => tabStore.navigateBack(), ['Water?', 'Daily.']],
  ])('leaving a streaming answer by %s stores what arrived and leaves the status idle', async (_, leave, shownAfter) => {
    // Garden first, so that Back leads to it.
    await chatTab('chat-6');
    tabStore.openChat(tabStore.activeTabId, 'chat-5');
    await waitFor(() => expect(panelTexts()[0]).toBe('Plan the trip'));
    await ask('And then?');
    script.push({ type: 'token', text: 'Then ' }, { type: 'token', text: 'south' });
    await waitFor(() => expect(panelTexts().at(-1)).toContain('Then south'));
    expect(get(kiActivity).activity).toBe('thinking');

    await leave();
    await waitFor(() =>
      expect([...document.querySelectorAll('.ki-msg.user .ki-msg-text, .ki-msg.ki .ki-md')].map((m) => m.textContent!.trim())).toEqual(shownAfter),
    );
    expect(fake.callsOf('ki_cancel')).toHaveLength(1);
    expect(get(kiActivity).activity).toBe('idle');
    expect(get(kiActivity).history[0]).toMatchObject({ kind: 'chat', ok: false, summary: 'Chat request “And then?”', detail: 'Stopped' });
    await waitFor(() =>
      expect(turnsOf('chat-5')).toEqual(['user: Plan the trip', 'assistant: Go north.', 'user: And then?', 'assistant: Then south']),
    );
    // A late piece of the stopped answer goes nowhere.
    await script.pushAndRunFrames({ type: 'token', text: ' and east' }, { type: 'done', text: 'Then south and east' });
    expect(turnsOf('chat-5')!.at(-1)).toBe('assistant: Then south');
    expect(document.body.textContent).not.toContain('east');
    expect(tabStore.tabs).toHaveLength(1);
  });

  it('a new chat left while its first answer streams is stored under an id of its own, and the tab keeps what it moved to', async () => {
    await chatTab();
    await ask('Hello?');
    script.push({ type: 'token', text: 'Hi there' });
    await waitFor(() => expect(panelTexts().at(-1)).toContain('Hi there'));
    const id = (tabStore.activeView as { conversationId?: string }).conversationId!;
    await fireEvent.click(screen.getByRole('button', { name: 'Trip plans' }));
    await waitFor(() => expect(panelTexts()[0]).toBe('Plan the trip'));
    await waitFor(() => expect(turnsOf(id)).toEqual(['user: Hello?', 'assistant: Hi there']));
    expect(tabStore.activeView).toEqual({ type: 'ki-chat', conversationId: 'chat-5' });
    expect(get(kiActivity).activity).toBe('idle');
  });

  it('closing the view while an answer streams stops it and stores what arrived', async () => {
    await chatTab('chat-5');
    await waitFor(() => expect(panelTexts()[0]).toBe('Plan the trip'));
    await ask('Longer?');
    script.push({ type: 'token', text: 'Yes, a bit' });
    await waitFor(() => expect(panelTexts().at(-1)).toContain('Yes, a bit'));
    tabStore.setActiveView({ type: 'inbox' });
    await waitFor(() => expect(document.querySelector('.ki-chat-view')).toBeNull());
    expect(fake.callsOf('ki_cancel')).toHaveLength(1);
    expect(get(kiActivity).activity).toBe('idle');
    await waitFor(() => expect(turnsOf('chat-5')!.at(-1)).toBe('assistant: Yes, a bit'));
    expect(tabStore.activeView).toEqual({ type: 'inbox' });
  });

  it('shows the panel of a stored chat once it is read, so nothing can be asked before it belongs to the chat', async () => {
    let release: () => void = () => {};
    fake.on('ki_chat_read', () => new Promise((resolve) => (release = () => resolve(stored.get('chat-5')!))));
    await chatTab('chat-5');
    expect(document.querySelector('.ki-chat-input')).toBeNull();
    release();
    await waitFor(() => expect(panelTexts()[0]).toBe('Plan the trip'));
    await ask('Next?');
    script.push({ type: 'done', text: 'East.' });
    await waitFor(() => expect(turnsOf('chat-5')).toEqual(['user: Plan the trip', 'assistant: Go north.', 'user: Next?', 'assistant: East.']));
  });

  it('opens a stored chat, keeps an entry whose delete failed, and starts over when the open one is deleted', async () => {
    await chatTab('chat-5');
    await waitFor(() => expect(panelTexts()).toHaveLength(2));
    expect(items()).toEqual(['Trip plans *', 'Garden']);
    const del = () => document.querySelector('.conv-item.active .conv-del') as HTMLElement;

    fake.on('ki_chat_delete', () => {
      throw new CommandError('permission denied');
    });
    await fireEvent.click(del());
    await waitFor(() => expect(get(toastStore).map((t) => t.message)).toContain('The conversation could not be deleted: permission denied'));
    expect(items()).toEqual(['Trip plans *', 'Garden']);
    expect(panelTexts()).toHaveLength(2);

    fake.on('ki_chat_delete', ({ id }) => void stored.delete(String(id)));
    await fireEvent.click(del());
    await waitFor(() => expect(items()).toEqual(['Garden']));
    expect(tabStore.activeView).toEqual({ type: 'ki-chat' });
    await waitFor(() => expect(panelTexts()).toEqual([]));
  });

  it('deleting the open chat while its answer streams never writes it again', async () => {
    await chatTab('chat-5');
    await waitFor(() => expect(panelTexts()).toHaveLength(2));
    await ask('Still there?');
    script.push({ type: 'token', text: 'Yes' });
    await waitFor(() => expect(panelTexts().at(-1)).toContain('Yes'));
    const saves = fake.callsOf('ki_chat_save').length;
    await fireEvent.click(document.querySelector('.conv-item.active .conv-del') as HTMLElement);
    await waitFor(() => expect(items()).toEqual(['Garden']));
    await waitFor(() => expect(panelTexts()).toEqual([]));
    expect(fake.callsOf('ki_cancel')).toHaveLength(1);
    expect(fake.callsOf('ki_chat_save')).toHaveLength(saves);
    expect(stored.has('chat-5')).toBe(false);
  });

  it('a stored chat that holds private text reopens marked, and a refusal for it opens a new chat beside it', async () => {
    stored.set('chat-7', {
      ...chat('chat-7', 'Doctor', [
        ['user', 'Doctor?'],
        ['assistant', 'SECRET'],
      ]),
      private: true,
    });
    fake.on('get_ui_settings', () => ({ locale: 'en', ki: { provider: 'openai' } }));
    await settingsStore.refresh();
    await chatTab('chat-7');
    await waitFor(() => expect(answerTexts()).toEqual(['SECRET']));
    await ask('More?');
    expect(requests()[0]).toMatchObject({ provider: 'openai', private: true });
    await waitFor(() => expect(stored.get('chat-7')?.private).toBe(true));
    script.push({ type: 'error', code: 'privacy_blocked', message: 'the conversation holds text of a private note' });
    await waitFor(() => expect(document.querySelector('.conv-chat .ki-new-conversation')?.textContent).toBe('New chat'));
    await fireEvent.click(document.querySelector('.conv-chat .ki-new-conversation') as HTMLElement);
    await waitFor(() => expect(tabStore.activeView).toEqual({ type: 'ki-chat' }));
    await ask('Weather?');
    expect(requests()[1]).toMatchObject({ private: false, messages: [{ role: 'user', content: 'Weather?' }] });
    expect(stored.get('chat-7')?.private).toBe(true);
  });
});
