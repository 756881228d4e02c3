// @vitest-environment jsdom
import '../testing/domShims';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import Popover from './Popover.svelte';

function openPopover() {
  const anchor = document.createElement('button');
  anchor.textContent = 'More';
  document.body.appendChild(anchor);
  const onClose = vi.fn();
  const newArea = vi.fn();
  // `anchor` is also a mount option, so the props go in their own object.
  render(Popover, {
    props: {
      anchor,
      label: 'More',
      onClose,
      items: [
        { label: 'New area', run: newArea },
        { label: 'Manage areas', disabled: true, run: vi.fn() },
        { label: 'New project', run: vi.fn() },
      ],
    },
  });
  return { anchor, onClose, newArea };
}

describe('popover', () => {
  it('runs a chosen item after closing, and offers disabled items as disabled', async () => {
    const { onClose, newArea } = openPopover();
    await tick();
    expect(document.activeElement?.textContent).toBe('New area');
    expect((screen.getByRole('menuitem', { name: 'Manage areas' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'New area' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(newArea).toHaveBeenCalledTimes(1);
  });

  it('closes on a press outside and on Escape, not on a press on its anchor or itself', async () => {
    const { anchor, onClose } = openPopover();
    await fireEvent.mouseDown(anchor);
    await fireEvent.mouseDown(screen.getByRole('menu'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.mouseDown(document.body);
    await tick();
    await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(document.activeElement).toBe(anchor);
  });

  it('moves the focus with the arrow keys, Home and End over the enabled items, wrapping', async () => {
    const { onClose } = openPopover();
    await tick();
    const focused = () => document.activeElement?.textContent;
    const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });
    const seen: (string | undefined)[] = [focused()];
    for (const k of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'Home']) {
      await key(k);
      seen.push(focused());
    }
    expect(seen).toEqual(['New area', 'New project', 'New area', 'New project', 'New project', 'New area']);
    expect(onClose).not.toHaveBeenCalled();
  });
});
