// The stored conversations of the chat view. The list holds summaries, newest
// first as the back end lists them, then kept in order as chats are saved.
// Failures are logged; the view goes on with what it has.

import { writable, type Readable } from 'svelte/store';
import { api, type Json } from '../api';
import { errorText } from '../errorText';
import { translate } from '../i18n';
import type { Turn } from './chat';

export interface ChatSummary {
  id: string;
  title: string;
  updatedAt: string;
}

export interface StoredChat {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  thinking: boolean;
  web: boolean;
  // The chat holds text of a private note; the back end keeps the mark.
  private: boolean;
  turns: Turn[];
}

export interface ChatToSave {
  id: string;
  title?: string;
  createdAt: string;
  thinking?: boolean;
  web?: boolean;
  private?: boolean;
  turns: Turn[];
}

const TITLE_LIMIT = 48;

// A title from the first user turn, white space made single blanks; `untitled`
// when there is none.
export function deriveTitle(turns: Turn[], untitled: string): string {
  const first = turns.find((turn) => turn.role === 'user');
  const text = (first?.content ?? '').replace(/\s+/g, ' ').trim();
  if (text === '') return untitled;
  return text.length > TITLE_LIMIT ? `${text.slice(0, TITLE_LIMIT)}…` : text;
}

function summaryOf(entry: Json): ChatSummary | null {
  if (!entry || typeof entry !== 'object' || Array.isArray(entry) || typeof entry.id !== 'string') return null;
  return { id: entry.id, title: String(entry.title ?? ''), updatedAt: String(entry.updatedAt ?? '') };
}

export function createChatStore(untitled: () => string, now: () => Date = () => new Date()) {
  const metas = writable<ChatSummary[]>([]);
  const loaded = writable(false);
  // The reads and saves of one chat run one after the other, in the order
  // they were asked for: a later save never lands before an earlier one, and
  // a read sees every save asked for before it.
  const queues = new Map<string, Promise<unknown>>();
  function queued<T>(id: string, step: () => Promise<T>): Promise<T> {
    const run = (queues.get(id) ?? Promise.resolve()).then(step);
    const tail = run.catch(() => {});
    queues.set(id, tail);
    void tail.then(() => {
      if (queues.get(id) === tail) queues.delete(id);
    });
    return run;
  }

  return {
    metas: { subscribe: metas.subscribe } as Readable<ChatSummary[]>,
    loaded: { subscribe: loaded.subscribe } as Readable<boolean>,
    async refresh(): Promise<void> {
      try {
        const list = await api.kiChatList();
        metas.set((Array.isArray(list) ? list : []).map(summaryOf).filter((m): m is ChatSummary => m !== null));
      } catch (e) {
        console.error('kiChats: list failed', e);
        metas.set([]);
      }
      loaded.set(true);
    },
    newId: () => `chat-${now().getTime()}`,
    read: (id: string) =>
      queued(id, async (): Promise<StoredChat | null> => {
        try {
          const chat = (await api.kiChatRead(id)) as unknown as Partial<StoredChat>;
          const turns = Array.isArray(chat.turns)
            ? chat.turns.filter((t) => (t.role === 'user' || t.role === 'assistant') && typeof t.content === 'string')
            : [];
          return {
            id,
            title: String(chat.title ?? ''),
            createdAt: String(chat.createdAt ?? ''),
            updatedAt: String(chat.updatedAt ?? ''),
            thinking: chat.thinking === true,
            web: chat.web === true,
            private: chat.private === true,
            turns,
          };
        } catch (e) {
          console.error('kiChats: read failed', e);
          return null;
        }
      }),
    save: (chat: ChatToSave) =>
      queued(chat.id, async (): Promise<boolean> => {
        const title = chat.title?.trim() || deriveTitle(chat.turns, untitled());
        const record: StoredChat = {
          id: chat.id,
          title,
          createdAt: chat.createdAt,
          updatedAt: now().toISOString(),
          thinking: chat.thinking ?? false,
          web: chat.web ?? false,
          private: chat.private ?? false,
          turns: chat.turns,
        };
        try {
          await api.kiChatSave(record as unknown as Parameters<typeof api.kiChatSave>[0]);
        } catch (e) {
          console.error('kiChats: save failed', e);
          return false;
        }
        metas.update((list) => [{ id: record.id, title, updatedAt: record.updatedAt }, ...list.filter((m) => m.id !== record.id)]);
        return true;
      }),
    // Only a chat whose file is gone leaves the list; a failed delete keeps
    // it and answers the failure's text.
    async remove(id: string): Promise<string | null> {
      try {
        await api.kiChatDelete(id);
      } catch (e) {
        console.error('kiChats: delete failed', e);
        return errorText(e);
      }
      metas.update((list) => list.filter((m) => m.id !== id));
      return null;
    },
  };
}

export type ChatStore = ReturnType<typeof createChatStore>;

export const kiChats = createChatStore(() => translate('ki.conv.untitled'));
