// @vitest-environment jsdom
import '../testing/domShims';
import { fireEvent, render, screen } from '@testing-library/svelte';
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
      ],
    },
  });
  return { anchor, onClose, newArea };
}

describe('popover', () => {
  it('runs a chosen item after closing, and offers disabled items as disabled', async () => {
    const { onClose, newArea } = openPopover();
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
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
