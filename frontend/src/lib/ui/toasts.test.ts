// @vitest-environment jsdom
import '../testing/domShims';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ToastStack from './ToastStack.svelte';
import { toastStore } from './toasts';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  for (const t of toastStore.all()) toastStore.dismiss(t.id);
  vi.useRealTimers();
});

describe('toast stack', () => {
  it.each([
    ['without an action', {}, 3500],
    ['with an action', { action: { label: 'Undo', run: () => {} } }, 6000],
    ['with its own duration', { action: { label: 'Undo', run: () => {} }, durationMs: 8000 }, 8000],
  ])('a toast %s stays %i ms', (_n, options, ms) => {
    const id = toastStore.push('info', 'Hello', options);
    vi.advanceTimersByTime(ms - 1);
    expect(toastStore.all().map((t) => t.id)).toContain(id);
    vi.advanceTimersByTime(1);
    expect(toastStore.all().map((t) => t.id)).not.toContain(id);
  });

  it('shows toasts newest last as text, dismisses on a click and removes an undo toast before the undo runs', async () => {
    render(ToastStack);
    let seenDuringUndo: number[] | null = null;
    let undos = 0;
    toastStore.push('success', 'Saved');
    const undoId = toastStore.push('error', '<b>Moved</b> “x”', {
      action: {
        label: 'Undo',
        run: () => {
          undos++;
          seenDuringUndo = get(toastStore).map((t) => t.id);
        },
      },
    });
    await vi.advanceTimersByTimeAsync(0);
    const region = screen.getByRole('status');
    expect(region.getAttribute('aria-live')).toBe('polite');
    const messages = [...region.querySelectorAll('.toast-message')].map((m) => m.textContent?.trim());
    expect(messages).toEqual(['Saved', '<b>Moved</b> “x”']);
    expect(region.querySelector('b')).toBeNull();

    const undo = screen.getByRole('button', { name: 'Undo' });
    await fireEvent.click(undo);
    await fireEvent.click(undo);
    expect(undos).toBe(1);
    expect(seenDuringUndo).not.toContain(undoId);

    await fireEvent.click(screen.getByRole('button', { name: 'Saved' }));
    expect(toastStore.all()).toEqual([]);
    expect(screen.getByRole('button', { name: 'Saved' }).getAttribute('title')).toBe('Click to dismiss');
  });
});
