// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitUiEvent } from '../../lib/api';
import { resetLocaleForTest } from '../../lib/i18n/translate';
import { settingsStore } from '../../lib/stores';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { kiActivity, kiHistoryOpen } from '../../lib/ki/activity';
import StatusBar from './StatusBar.svelte';
import HistoryDialog from './HistoryDialog.svelte';

let fake: FakeBridge;
let hasKey: boolean;

async function setup(ki: Record<string, unknown>) {
  fake.on('get_ui_settings', () => ({ locale: 'en', ki }));
  await settingsStore.refresh();
}

beforeEach(() => {
  resetLocaleForTest();
  hasKey = false;
  fake = new FakeBridge().install();
  fake.on('ki_has_key', () => hasKey).on('local_ai_status', () => ({ installed: true, modelId: 'm', modelLabel: 'M', running: false }));
});
afterEach(() => {
  settingsStore.reset();
  kiActivity.idle();
  kiActivity.setModel('');
  kiActivity.clear();
  kiHistoryOpen.set(false);
  fake.uninstall();
});

const bar = () => document.querySelector('footer.statusbar') as HTMLElement;
const model = () => bar().querySelector('.model')!.textContent;

describe('StatusBar', () => {
  it('reads "No AI configured" without a key, and ready with the provider label once one is stored', async () => {
    await setup({ provider: 'anthropic' });
    render(StatusBar);
    await waitFor(() => expect(fake.callsOf('ki_has_key')).toEqual([{ provider: 'anthropic' }]));
    expect(bar().textContent).toContain('No AI configured');
    expect(bar().classList.contains('unconfigured')).toBe(true);
    expect(model()).toBe('');
    hasKey = true;
    emitUiEvent('nb:ki-config-changed');
    await waitFor(() => expect(bar().textContent).toContain('AI ready'));
    expect(model()).toBe('Claude');
  });

  it.each([
    ['verbose', 'reads Plan.md'],
    ['minimal', 'AI active'],
  ])('shows the activity in %s mode as %j', async (statusbarMode, text) => {
    await setup({ provider: 'local-ai', statusbarMode });
    render(StatusBar);
    await waitFor(() => expect(model()).toBe('Local AI'));
    kiActivity.begin('thinking', 'reads Plan.md');
    await waitFor(() => expect(bar().querySelector('.text')!.textContent).toBe(text));
    expect(bar().classList.contains('thinking')).toBe(true);
    await fireEvent.click(screen.getByTitle('Open AI history'));
    expect(get(kiHistoryOpen)).toBe(true);
  });
});

describe('HistoryDialog', () => {
  it('lists entries newest first with time, mark, details and duration, and closes on Escape', async () => {
    vi.spyOn(Date.prototype, 'getHours').mockReturnValue(9);
    vi.spyOn(Date.prototype, 'getMinutes').mockReturnValue(5);
    kiActivity.push({ at: 1, kind: 'chat', ok: true, summary: 'Chat request “Hi”', durationMs: 1234 });
    kiActivity.push({ at: 2, kind: 'error', ok: false, summary: 'Chat request “Why”', detail: 'Network error.', note: 'Plan.md' });
    const onClose = vi.fn();
    render(HistoryDialog, { onClose });
    const rows = [...document.querySelectorAll('.ki-hist-row')].map((r) => r.textContent!.replace(/\s+/g, ' ').trim());
    expect(rows).toEqual(['09:05 ✗ Chat request “Why” · Network error. · Plan.md', '09:05 ✓ Chat request “Hi” 1.2s']);
    expect(document.querySelector('.ki-hist-backdrop .ki-hist')).toBeTruthy();
    await fireEvent.keyDown(document.querySelector('.ki-hist')!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
    vi.restoreAllMocks();
  });

  it('says so when nothing happened yet', () => {
    render(HistoryDialog, { onClose: () => {} });
    screen.getByText('No AI actions yet.');
  });
});
