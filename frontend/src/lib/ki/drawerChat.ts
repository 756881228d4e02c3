// The conversation of a project's assistant drawer: the panel is dropped when
// the drawer closes, the conversation is not. It is stored as a chat of its
// own from its first message on, and seeds the panel when the drawer opens
// again; emptying the panel starts another.

import type { Turn } from './chat';
import { kiChats, type ChatStore } from './conversations';

export class DrawerChat {
  turns: Turn[] = [];
  thinking = false;
  // The conversation holds text of a private note: it seeds the panel marked.
  holdsPrivate = false;
  private id: string | null = null;
  private createdAt = new Date().toISOString();

  constructor(private readonly store: Pick<ChatStore, 'newId' | 'save'> = kiChats) {}

  keep(turns: Turn[], thinking: boolean, web: boolean, holdsPrivate = false): void {
    this.turns = turns;
    this.thinking = thinking;
    this.holdsPrivate = holdsPrivate;
    this.id ??= this.store.newId();
    void this.store.save({ id: this.id, createdAt: this.createdAt, turns, thinking, web, private: holdsPrivate });
  }

  startOver(): void {
    this.turns = [];
    this.thinking = false;
    this.holdsPrivate = false;
    this.id = null;
    this.createdAt = new Date().toISOString();
  }
}
