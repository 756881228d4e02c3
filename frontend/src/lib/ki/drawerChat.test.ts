import { describe, expect, it, vi } from 'vitest';
import { DrawerChat } from './drawerChat';

describe('DrawerChat', () => {
  it('keeps the private mark for the next panel and in the store, and starts over unmarked', () => {
    const save = vi.fn(async () => true);
    const chat = new DrawerChat({ newId: () => 'chat-1', save });
    chat.keep([{ role: 'user', content: 'Doctor?' }], false, false, true);
    expect(chat.holdsPrivate).toBe(true);
    expect(save).toHaveBeenLastCalledWith(expect.objectContaining({ id: 'chat-1', private: true }));
    chat.startOver();
    expect(chat.holdsPrivate).toBe(false);
  });
});
