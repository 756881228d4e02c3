// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetLocaleForTest } from '../../lib/i18n/translate';
import { settingsStore } from '../../lib/stores';
import { tabStore } from '../../lib/shell/session';
import { CommandError, FakeBridge } from '../../lib/testing/fakeBridge';
import { toastStore } from '../../lib/ui';
import KiChatView from './KiChatView.svelte';

let fake: FakeBridge;
let stored: Map<string, Record<string, unknown>>;
let channel = 0;

beforeEach(async () => {
  resetLocaleForTest();
  tabStore.reset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  stored = new Map([['chat-5', { id: 'chat-5', title: 'Trip plans', createdAt: '2026-12-01T08:00:00.000Z', updatedAt: 'x', thinking: false, web: false, turns: [{ role: 'user', content: 'Plan the trip' }, { role: 'assistant', content: 'Go north.' }] }]]);
  fake = new FakeBridge().install();
  fake
    .on('get_ui_settings', () => ({ locale: 'en', ki: { provider: 'ollama' } }))
    .on('ki_chat_list', () => [...stored.values()].map(({ id, title, updatedAt }) => ({ id, title, updatedAt })))
    .on('ki_chat_read', ({ id }) => {
      const chat = stored.get(String(id));
      if (!chat) throw new CommandError('no such chat');
      return chat;
    })
    .on('ki_chat_save', ({ chat }) => void stored.set(String((chat as { id: string }).id), chat as Record<string, unknown>))
    .on('ki_chat_delete', ({ id }) => void stored.delete(String(id)))
    .on('ki_send_message', (args) => void (channel = Number((args.onEvent as { __nbChannel: number }).__nbChannel)));
  await settingsStore.refresh();
});
afterEach(() => {
  settingsStore.reset();
  fake.uninstall();
  vi.restoreAllMocks();
});

const items = () => [...document.querySelectorAll('.conv-item')].map((li) => `${li.querySelector('.conv-open')!.textContent}${li.classList.contains('active') ? ' *' : ''}`);
const panelTexts = () => [...document.querySelectorAll('.ki-msg')].map((m) => m.textContent!.trim());

describe('KiChatView', () => {
  it('stores a new chat from its first message, lists it on top as the open one, and keeps the panel', async () => {
    const view = render(KiChatView, {});
    await waitFor(() => expect(items()).toEqual(['Trip plans']));
    const input = document.querySelector('.ki-chat-input') as HTMLTextAreaElement;
    await fireEvent.input(input, { target: { value: 'What is   due\ntoday?' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(fake.callsOf('ki_chat_save')).toHaveLength(1));
    const [{ chat }] = fake.callsOf('ki_chat_save') as { chat: { id: string; title: string } }[];
    expect(chat.id).toMatch(/^chat-\d+$/);
    expect(chat.title).toBe('What is due today?');
    expect(tabStore.activeView).toEqual({ type: 'ki-chat', conversationId: chat.id });
    await view.rerender({ conversationId: chat.id });
    expect(items()).toEqual(['What is due today? *', 'Trip plans']);
    fake.pushChannel(channel, 0, { type: 'done', text: 'Nothing.' });
    await waitFor(() => expect(fake.callsOf('ki_chat_save')).toHaveLength(2));
    expect(fake.callsOf('ki_chat_read')).toEqual([]);
    expect((stored.get(chat.id)!.turns as unknown[]).length).toBe(2);
    expect(panelTexts()[0]).toBe('What is   due\ntoday?'.trim());
  });

  it('opens a stored chat, keeps an entry whose delete failed, and starts over when the open one is deleted', async () => {
    const view = render(KiChatView, { conversationId: 'chat-5' });
    await waitFor(() => expect(panelTexts()).toHaveLength(2));
    expect(items()).toEqual(['Trip plans *']);

    fake.on('ki_chat_delete', () => {
      throw new CommandError('permission denied');
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(get(toastStore).map((t) => t.message)).toContain('The conversation could not be deleted: permission denied'));
    expect(items()).toEqual(['Trip plans *']);
    expect(panelTexts()).toHaveLength(2);

    fake.on('ki_chat_delete', ({ id }) => void stored.delete(String(id)));
    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(document.querySelector('.conv-empty')?.textContent).toBe('No conversations yet.'));
    expect(tabStore.activeView).toEqual({ type: 'ki-chat' });
    await view.rerender({ conversationId: undefined });
    expect(panelTexts()).toEqual([]);
  });
});
