// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onUiEvent, type LocalAiStatus } from '../../lib/api';
import { resetLocaleForTest } from '../../lib/i18n/translate';
import { settingsStore } from '../../lib/stores';
import { CommandError, FakeBridge } from '../../lib/testing/fakeBridge';
import SettingsDialog from './SettingsDialog.svelte';

const CATALOG = [
  { id: 'gemma-4-e4b', label: 'Gemma 4 E4B', bytes: 5_350_000_000, minRamGb: 16 },
  { id: 'gemma-4-26b-a4b', label: 'Gemma 4 26B (MoE)', bytes: 17_700_000_000, minRamGb: 32 },
];
const MISSING: LocalAiStatus = { installed: false, modelId: null, modelLabel: null, running: false };
const INSTALLED: LocalAiStatus = { installed: true, modelId: 'gemma-4-e4b', modelLabel: 'Gemma 4 E4B', running: false };

interface Setup {
  ki?: Record<string, unknown>;
  keys?: string[];
  cc?: boolean;
  local?: LocalAiStatus;
}

let fake: FakeBridge;
let configChanges: number;
let offConfig: () => void;

async function open({ ki = {}, keys = [], cc = false, local = MISSING }: Setup = {}) {
  const stored = new Set(keys);
  fake
    .on('get_ui_settings', () => ({ locale: 'en', ki }))
    .on('ki_has_key', ({ provider }) => stored.has(String(provider)))
    .on('ki_store_key', ({ provider }) => void stored.add(String(provider)))
    .on('ki_delete_key', ({ provider }) => void stored.delete(String(provider)))
    .on('ki_apple_available', () => false)
    .on('ki_cc_engine_available', () => cc)
    .on('local_ai_status', () => local)
    .on('local_ai_catalog', () => CATALOG);
  await settingsStore.refresh();
  render(SettingsDialog, { initialSection: 'ki', onOpenFile: vi.fn(), onClose: vi.fn() });
  await waitFor(() => expect(fake.callsOf('local_ai_catalog').length).toBe(1));
  await screen.findByText('AI model');
  return pane();
}

beforeEach(() => {
  resetLocaleForTest();
  fake = new FakeBridge().install();
  fake
    .on('update_settings', () => null)
    .on('app_info', () => ({ name: 'Nimbra', version: '0.8.33', data_dir: '/tmp/x' }))
    .on('list_project_templates', () => []);
  configChanges = 0;
  offConfig = onUiEvent('nb:ki-config-changed', () => configChanges++);
});
afterEach(() => {
  offConfig();
  settingsStore.reset();
  fake.uninstall();
});

const pane = () => document.querySelector('[data-pane="ki"]') as HTMLElement;
const patches = () => fake.callsOf('update_settings').map((a) => a.patch);
const rows = () => [...pane().querySelectorAll<HTMLElement>('[data-provider]')].map((r) => r.dataset.provider);
const keyBlock = () => pane().querySelector('[data-key-block]') as HTMLElement;
const keyField = () => keyBlock().querySelector('input') as HTMLInputElement | null;
const button = (act: string) => pane().querySelector(`[data-act="${act}"]`) as HTMLButtonElement;

describe('AI section: providers', () => {
  it.each([
    [true, INSTALLED, ['claude-code', 'local-ai', 'anthropic', 'openai', 'apple-intelligence', 'ollama'], false],
    [false, MISSING, ['anthropic', 'openai', 'apple-intelligence', 'ollama'], true],
  ])('engine found %s: rows by availability, the engine notice only when missing', async (cc, local, expected, notice) => {
    await open({ cc, local });
    await waitFor(() => expect(rows()).toEqual(expected));
    expect(!!pane().querySelector('[data-engine-notice]')).toBe(notice);
    const apple = pane().querySelector('[data-provider="apple-intelligence"]') as HTMLElement;
    within(apple).getByText('Not available on this system');
    expect(pane().textContent).not.toMatch(/Mac|System Settings/);
  });

  it('a keyring that does not answer holds back only the key state', async () => {
    render(SettingsDialog, { initialSection: 'ki', onOpenFile: vi.fn(), onClose: vi.fn() });
    fake
      .on('get_ui_settings', () => ({ locale: 'en' }))
      .on('ki_has_key', () => new Promise(() => {}))
      .on('ki_apple_available', () => false)
      .on('ki_cc_engine_available', () => false)
      .on('local_ai_status', () => MISSING)
      .on('local_ai_catalog', () => CATALOG);
    await settingsStore.refresh();
    await waitFor(() => expect(pane()?.querySelector('[data-engine-notice]')).toBeTruthy());
    expect(pane().querySelector('[data-apple="unavailable"]')).toBeTruthy();
    expect(pane().querySelector('[data-loaded="false"]')).toBeTruthy();
  });

  it('choosing a row patches the provider and shows only its details', async () => {
    await open({ ki: { provider: 'anthropic' } });
    expect(keyBlock().dataset.keyBlock).toBe('anthropic');
    await fireEvent.click(pane().querySelector('[data-provider="ollama"] input[type="radio"]')!);
    await waitFor(() => expect(patches()).toEqual([{ ki: { provider: 'ollama' } }]));
    expect(keyBlock()).toBeNull();
    expect((pane().querySelector('[data-model="ollama"]') as HTMLInputElement).value).toBe('llama3.2');
  });
});

describe('AI section: keys and connection tests', () => {
  it('saves the trimmed key, empties the field, tells the assistant and runs the test', async () => {
    fake.on('ki_check_connection', () => null);
    await open();
    await fireEvent.input(keyField()!, { target: { value: '   ' } });
    expect(button('save-key').disabled).toBe(true);
    await fireEvent.keyDown(keyField()!, { key: 'Enter' });
    expect(fake.callsOf('ki_store_key')).toEqual([]);

    await fireEvent.input(keyField()!, { target: { value: '  sk-ant-123  ' } });
    button('save-key').focus();
    await fireEvent.click(button('save-key'));
    await waitFor(() => expect(pane().querySelector('[data-conn="ok"]')?.textContent).toBe('✓ connected'));
    // The focus left the removed Save button for the block, not the page.
    expect(keyBlock().contains(document.activeElement)).toBe(true);
    expect(fake.callsOf('ki_store_key')).toEqual([{ provider: 'anthropic', key: 'sk-ant-123' }]);
    expect(fake.callsOf('ki_check_connection')).toEqual([{ provider: 'anthropic', model: 'claude-sonnet-4-5' }]);
    expect(keyField()).toBeNull();
    expect(configChanges).toBe(1);
  });

  it('a refused key shows its failure and keeps the field', async () => {
    await open({ ki: { provider: 'openai' } });
    fake.on('ki_store_key', () => {
      throw new CommandError('The keyring is locked');
    });
    await fireEvent.input(keyField()!, { target: { value: 'sk-1' } });
    await fireEvent.click(button('save-key'));
    await waitFor(() => expect(pane().querySelector('[data-failure="openai"]')?.textContent).toBe('The keyring is locked'));
    expect(keyField()).not.toBeNull();
    expect(fake.callsOf('ki_check_connection')).toEqual([]);
    expect(configChanges).toBe(0);
  });

  it('a key with a control character inside is refused before it is stored, and says why', async () => {
    await open({ ki: { provider: 'openai' } });
    // The field itself drops line breaks; a tab stays.
    await fireEvent.input(keyField()!, { target: { value: 'sk-1\tsk-2' } });
    await fireEvent.click(button('save-key'));
    await waitFor(() =>
      expect(pane().querySelector('[data-failure="openai"]')?.textContent).toBe(
        'The key holds a line break or another control character. Paste it again without it.',
      ),
    );
    expect(fake.callsOf('ki_store_key')).toEqual([]);
    expect(keyField()).not.toBeNull();
  });

  it('removing the key brings the field back and tells the assistant', async () => {
    await open({ keys: ['anthropic'] });
    await waitFor(() => expect(button('remove-key')).toBeTruthy());
    expect(keyField()).toBeNull();
    await fireEvent.click(button('remove-key'));
    await waitFor(() => expect(keyField()).not.toBeNull());
    expect(fake.callsOf('ki_delete_key')).toEqual([{ provider: 'anthropic' }]);
    expect(configChanges).toBe(1);
  });

  it.each([
    ['a known code', { code: 'invalid_key', message: 'HTTP 401' }, 'The API key was rejected. Check it in Settings.'],
    ['an unknown code', { code: 'odd', message: 'strange answer' }, 'strange answer'],
  ])('a failed test with %s shows the error state and its text', async (_, error, text) => {
    fake.on('ki_check_connection', () => {
      throw new CommandError(error);
    });
    await open({ ki: { provider: 'openai', openaiModel: 'gpt-4.1' }, keys: ['openai'] });
    await waitFor(() => expect(button('test')).toBeTruthy());
    await fireEvent.click(button('test'));
    const state = (await waitFor(() => pane().querySelector('[data-conn="error"]'))) as HTMLElement;
    expect(state.textContent).toBe('✗ error');
    expect(state.dataset.code).toBe(error.code);
    expect(state.title).toContain(text);
    expect(pane().querySelector('[data-failure="openai"]')?.textContent).toBe(text);
    expect(fake.callsOf('ki_check_connection')).toEqual([{ provider: 'openai', model: 'gpt-4.1' }]);
  });

  it('tests Ollama with its stored model; the model field patches the trimmed name', async () => {
    let answer: (v: null) => void = () => {};
    fake.on('ki_check_connection', () => new Promise((r) => (answer = r)));
    await open({ ki: { provider: 'ollama', ollamaModel: 'qwen3' } });
    await fireEvent.click(button('test'));
    await waitFor(() => expect(pane().querySelector('[data-conn="testing"]')).toBeTruthy());
    expect(button('test').disabled).toBe(true);
    answer(null);
    await waitFor(() => expect(pane().querySelector('[data-conn="ok"]')).toBeTruthy());
    expect(fake.callsOf('ki_check_connection')).toEqual([{ provider: 'ollama', model: 'qwen3' }]);
    await fireEvent.change(pane().querySelector('[data-model="ollama"]')!, { target: { value: '  mistral ' } });
    await waitFor(() => expect(patches()).toEqual([{ ki: { ollamaModel: 'mistral' } }]));
  });
});

describe('AI section: the local engine', () => {
  it('installs the chosen model with progress, then makes it the provider', async () => {
    let finish: (v: unknown) => void = () => {};
    fake.on('local_ai_install', () => new Promise((r) => (finish = r)));
    await open();
    const select = pane().querySelector('#ki-local-model') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual([
      'Gemma 4 E4B — 5,4 GB download, needs 16+ GB RAM',
      'Gemma 4 26B (MoE) — 17,7 GB download, needs 32+ GB RAM',
    ]);
    await fireEvent.change(select, { target: { value: 'gemma-4-26b-a4b' } });
    expect(pane().querySelector('.ki-warn')?.textContent).toBe(
      'Large download (17,7 GB). The model is stored locally and can be removed at any time.',
    );
    await fireEvent.click(button('install'));
    await waitFor(() => expect(fake.callsOf('local_ai_install')).toEqual([{ modelId: 'gemma-4-26b-a4b' }]));

    const progress = () => pane().querySelector('[data-progress]') as HTMLElement;
    const bar = () => (progress().querySelector('.ki-bar-fill') as HTMLElement).style.width;
    await waitFor(() => expect(progress()).toBeTruthy());
    expect(button('install')).toBeNull();
    expect(select.disabled).toBe(true);
    expect(bar()).toBe('4%');
    fake.emit('nb://local-ai-progress', { phase: 'engine', received: 8_388_608, total: 0 });
    await waitFor(() => expect(progress().textContent).toContain('Downloading engine…'));
    expect(progress().textContent).not.toContain('GB /');
    fake.emit('nb://local-ai-progress', { phase: 'model', received: 2_450_000_000, total: 4_900_000_000 });
    await waitFor(() => expect(progress().textContent).toContain('Downloading model… · 2,5 GB / 4,9 GB'));
    expect(bar()).toBe('50%');
    expect(progress().textContent).toContain('You can close this window — the download continues in the background.');

    finish(INSTALLED);
    await waitFor(() => expect(pane().querySelector('[data-local-status]')?.textContent).toBe('✓ installed · Gemma 4 E4B'));
    expect(patches()).toEqual([{ ki: { provider: 'local-ai' } }]);
    expect(rows()).toContain('local-ai');
    expect(configChanges).toBe(1);
  });

  it('a download keeps showing after switching to another section and back', async () => {
    let finish: (v: unknown) => void = () => {};
    fake.on('local_ai_install', () => new Promise((r) => (finish = r)));
    await open();
    await fireEvent.click(button('install'));
    await fireEvent.click(screen.getByText('General', { selector: 'button' }));
    fake.emit('nb://local-ai-progress', { phase: 'model', received: 1_000_000_000, total: 4_000_000_000 });
    await fireEvent.click(screen.getByText('AI Integration', { selector: 'button' }));
    const progress = (await waitFor(() => pane().querySelector('[data-progress]'))) as HTMLElement;
    await waitFor(() => expect(progress.textContent).toContain('1,0 GB / 4,0 GB'));
    finish(INSTALLED);
    await waitFor(() => expect(patches()).toEqual([{ ki: { provider: 'local-ai' } }]));
  });

  it('a failed install shows its message and offers the button again', async () => {
    fake.on('local_ai_install', () => {
      throw new CommandError({ code: 'unavailable', message: 'Prüfsumme von model.gguf stimmt nicht' });
    });
    await open();
    await fireEvent.click(button('install'));
    await waitFor(() => expect(pane().querySelector('[data-error-line]')?.textContent).toBe('Prüfsumme von model.gguf stimmt nicht'));
    expect(button('install').disabled).toBe(false);
    expect(pane().querySelector('[data-progress]')).toBeNull();
    expect(patches()).toEqual([]);
    expect(configChanges).toBe(0);
  });

  it.each([
    [true, 'claude-code'],
    [false, 'anthropic'],
  ])('uninstalling while it is the provider (engine found %s) switches to %s', async (cc, next) => {
    let status = INSTALLED;
    fake
      .onShell('dialog:message', () => 'Uninstall local AI')
      .on('local_ai_uninstall', () => {
        status = MISSING;
        return null;
      });
    await open({ ki: { provider: 'local-ai' }, cc, local: INSTALLED });
    fake.on('local_ai_status', () => status);
    await fireEvent.click(button('uninstall'));
    await waitFor(() => expect(pane().querySelector('[data-local="missing"]')).toBeTruthy());
    expect(fake.shellCalls.map((c) => c.args)).toEqual([
      {
        message: 'This stops the local AI and deletes the engine and all downloaded models from this computer. Your notes are not affected.',
        title: 'Uninstall local AI?',
        kind: 'warning',
        okLabel: 'Uninstall local AI',
        cancelLabel: 'Cancel',
      },
    ]);
    expect(fake.callsOf('local_ai_uninstall')).toEqual([{}]);
    expect(patches()).toEqual([{ ki: { provider: next } }]);
    expect(rows()).not.toContain('local-ai');
    expect(configChanges).toBe(1);
  });

  it('a declined question removes nothing; another provider stays chosen', async () => {
    const answers = ['Cancel', 'Uninstall local AI'];
    fake.onShell('dialog:message', () => answers.shift()).on('local_ai_uninstall', () => null);
    await open({ ki: { provider: 'ollama' }, local: INSTALLED });
    await waitFor(() => expect(button('uninstall')).toBeTruthy());
    await fireEvent.click(button('uninstall'));
    await waitFor(() => expect(fake.shellCalls.length).toBe(1));
    await waitFor(() => expect(button('uninstall').disabled).toBe(false));
    expect(fake.callsOf('local_ai_uninstall')).toEqual([]);
    await fireEvent.click(button('uninstall'));
    await waitFor(() => expect(fake.callsOf('local_ai_uninstall')).toEqual([{}]));
    await waitFor(() => expect(configChanges).toBe(1));
    expect(patches()).toEqual([]);
  });
});

describe('AI section: behaviour settings', () => {
  it.each([
    ['-5', 0],
    ['abc', 0],
    ['12.7', 12],
    ['40', 40],
  ])('requests per day typed as %j store %d', async (typed, stored) => {
    await open();
    const field = pane().querySelector('#ki-requests') as HTMLInputElement;
    expect(field.value).toBe('500');
    await fireEvent.change(field, { target: { value: typed } });
    await waitFor(() => expect(patches()).toEqual([{ ki: { requestsPerDay: stored } }]));
    expect(field.value).toBe(String(stored));
  });

  it.each([
    ['AI may always edit notes', { alwaysAllowEdit: true }],
    ['Show status bar', { statusbarVisible: false }],
    ['Exclude sensitive projects', { excludeSensitive: false }],
  ])('the switch %s patches the ki record', async (name, change) => {
    await open();
    await fireEvent.click(within(pane()).getByRole('switch', { name }));
    await waitFor(() => expect(patches()).toEqual([{ ki: change }]));
  });

  it.each([
    ['Every 5 min', { scanTrigger: 'every-5-min' }],
    ['Auto-apply', { spellMode: 'auto-apply' }],
    ['Minimal', { statusbarMode: 'minimal' }],
  ])('the choice %s patches the ki record', async (label, change) => {
    await open();
    await fireEvent.click(within(pane()).getByRole('radio', { name: label }));
    await waitFor(() => expect(patches()).toEqual([{ ki: change }]));
  });
});
