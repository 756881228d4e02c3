// The AI section's state and actions: stored keys, connection tests, whether
// the on-device model and the Claude Code program are there, and the local
// engine with its download. It outlives the section's view, so a download
// started here still shows its progress after switching sections; each
// opening reloads the statuses and forgets typed keys and test results.

import { get, writable } from 'svelte/store';
import { api, askDialog, emitUiEvent, kiClient, onLocalAiProgress, type LocalAiModelInfo, type LocalAiProgress, type Unlisten } from '../../lib/api';
import { errorText } from '../../lib/errorText';
import { translate } from '../../lib/i18n';
import { modelFor } from '../../lib/ki/chat';
import { settingsStore } from '../../lib/stores';
import { connectionError, providerAfterUninstall, type Connection, type KeyProvider, type TestedProvider } from './kiRules';
import { patchSettings } from './patch';

export const DEFAULT_LOCAL_MODEL = 'gemma-4-e4b';

export interface KiSectionState {
  loaded: boolean;
  // Whether the on-device model and the Claude Code program were asked about.
  appleKnown: boolean;
  ccKnown: boolean;
  hasKey: Record<KeyProvider, boolean>;
  keyText: Record<KeyProvider, string>;
  connection: Record<TestedProvider, Connection>;
  appleAvailable: boolean;
  ccFound: boolean;
  localInstalled: boolean;
  localModelLabel: string;
  catalog: LocalAiModelInfo[];
  chosenModel: string;
  installing: boolean;
  uninstalling: boolean;
  progress: LocalAiProgress | null;
  error: string;
}

const IDLE: Connection = { kind: 'idle' };

function initial(): KiSectionState {
  return {
    loaded: false,
    appleKnown: false,
    ccKnown: false,
    hasKey: { anthropic: false, openai: false },
    keyText: { anthropic: '', openai: '' },
    connection: { anthropic: IDLE, openai: IDLE, 'apple-intelligence': IDLE, ollama: IDLE },
    appleAvailable: false,
    ccFound: false,
    localInstalled: false,
    localModelLabel: '',
    catalog: [],
    chosenModel: DEFAULT_LOCAL_MODEL,
    installing: false,
    uninstalling: false,
    progress: null,
    error: '',
  };
}

function createKiSection() {
  const state = writable<KiSectionState>(initial());
  const edit = (change: Partial<KiSectionState>) => state.update((s) => ({ ...s, ...change }));
  const configChanged = () => emitUiEvent('nb:ki-config-changed');

  // A test started before the latest one (or before its key was removed)
  // reports nothing.
  const testRuns: Record<string, number> = {};
  const setConnection = (provider: TestedProvider, connection: Connection) =>
    state.update((s) => ({ ...s, connection: { ...s.connection, [provider]: connection } }));

  let unlistenProgress: Unlisten | null = null;
  let shown = false;
  const listen = () => {
    unlistenProgress ??= onLocalAiProgress(({ payload }) => edit({ progress: payload }));
  };
  const stopListening = () => {
    unlistenProgress?.();
    unlistenProgress = null;
  };

  // Each answer shows as it comes: the keyring can be slow to answer while
  // the engine's search is quick.
  async function loadKiStatus() {
    const load = async <V>(ask: () => Promise<V>, apply: (s: KiSectionState, value: V | null) => KiSectionState) => {
      let value: V | null = null;
      try {
        value = await ask();
      } catch (e) {
        console.warn('SettingsDialog: KI status load failed', e);
      }
      state.update((s) => apply(s, value));
    };
    await Promise.all([
      load(
        () => kiClient.hasKey('anthropic'),
        (s, v) => ({ ...s, hasKey: { ...s.hasKey, anthropic: v === true } }),
      ),
      load(
        () => kiClient.hasKey('openai'),
        (s, v) => ({ ...s, hasKey: { ...s.hasKey, openai: v === true } }),
      ),
      load(kiClient.appleAvailable, (s, v) => ({ ...s, appleAvailable: v === true, appleKnown: true })),
      load(kiClient.ccEngineAvailable, (s, v) => ({ ...s, ccFound: v === true, ccKnown: true })),
    ]);
  }

  async function loadLocalStatus() {
    try {
      const [status, catalog] = await Promise.all([api.localAiStatus(), api.localAiCatalog()]);
      state.update((s) => ({
        ...s,
        localInstalled: status.installed === true,
        localModelLabel: status.modelLabel ?? '',
        catalog,
        chosenModel: catalog.some((m) => m.id === s.chosenModel) ? s.chosenModel : (catalog[0]?.id ?? s.chosenModel),
      }));
    } catch (e) {
      console.warn('SettingsDialog: local-ai status load failed', e);
    }
  }

  async function test(provider: TestedProvider) {
    const run = (testRuns[provider] = (testRuns[provider] ?? 0) + 1);
    setConnection(provider, { kind: 'testing' });
    const result = await kiClient.checkConnection(provider, modelFor(provider, settingsStore.current().ki));
    if (testRuns[provider] !== run) return;
    setConnection(provider, result.ok ? { kind: 'ok' } : connectionError(result.error));
  }

  return {
    subscribe: state.subscribe,

    // The section is shown: statuses are read afresh; a running install or
    // uninstall keeps its flag and progress.
    async open() {
      shown = true;
      const { installing, uninstalling, progress, chosenModel } = get(state);
      state.set({ ...initial(), installing, uninstalling, progress, chosenModel });
      listen();
      await Promise.all([loadKiStatus(), loadLocalStatus()]);
      edit({ loaded: true });
    },

    // The section is gone: typed keys are forgotten; the progress is still
    // followed while a download runs.
    close() {
      shown = false;
      state.update((s) => ({ ...s, keyText: { anthropic: '', openai: '' } }));
      if (!get(state).installing) stopListening();
    },

    setKeyText(provider: KeyProvider, text: string) {
      state.update((s) => ({ ...s, keyText: { ...s.keyText, [provider]: text } }));
    },

    chooseModel(id: string) {
      edit({ chosenModel: id });
    },

    test,

    async saveKey(provider: KeyProvider) {
      const key = get(state).keyText[provider].trim();
      if (!key) return;
      // A key goes into a request header as it is: a control character there could never be sent.
      // eslint-disable-next-line no-control-regex -- control characters are what it looks for
      if (/[\u0000-\u001f\u007f]/.test(key)) {
        testRuns[provider] = (testRuns[provider] ?? 0) + 1;
        setConnection(provider, { kind: 'error', code: '', message: translate('settings.ki.keyControlChars') });
        return;
      }
      try {
        await kiClient.storeKey(provider, key);
      } catch (e) {
        testRuns[provider] = (testRuns[provider] ?? 0) + 1;
        setConnection(provider, { kind: 'error', code: '', message: errorText(e) });
        return;
      }
      state.update((s) => ({ ...s, keyText: { ...s.keyText, [provider]: '' }, hasKey: { ...s.hasKey, [provider]: true } }));
      configChanged();
      await test(provider);
    },

    async removeKey(provider: KeyProvider) {
      try {
        await kiClient.deleteKey(provider);
      } catch (e) {
        setConnection(provider, { kind: 'error', code: '', message: errorText(e) });
        return;
      }
      testRuns[provider] = (testRuns[provider] ?? 0) + 1;
      state.update((s) => ({ ...s, hasKey: { ...s.hasKey, [provider]: false } }));
      setConnection(provider, IDLE);
      configChanged();
    },

    async install() {
      if (get(state).installing) return;
      edit({ installing: true, error: '', progress: null });
      listen();
      try {
        const status = await api.localAiInstall(get(state).chosenModel);
        edit({ localInstalled: status.installed === true, localModelLabel: status.modelLabel ?? '' });
        if (status.installed) patchSettings({ ki: { provider: 'local-ai' } });
        configChanged();
      } catch (e) {
        edit({ error: errorText(e) });
      } finally {
        edit({ installing: false, progress: null });
        if (!shown) stopListening();
      }
    },

    async uninstall() {
      if (get(state).uninstalling) return;
      edit({ uninstalling: true, error: '' });
      try {
        const yes = await askDialog(translate('settings.ki.local.uninstallBody'), {
          title: translate('settings.ki.local.uninstallTitle'),
          kind: 'warning',
          okLabel: translate('settings.ki.local.uninstall'),
          cancelLabel: translate('common.cancel'),
        });
        if (!yes) return;
        await api.localAiUninstall();
        if (settingsStore.current().ki.provider === 'local-ai') {
          patchSettings({ ki: { provider: providerAfterUninstall(get(state).ccFound) } });
        }
        configChanged();
        await loadLocalStatus();
      } catch (e) {
        edit({ error: errorText(e) });
      } finally {
        edit({ uninstalling: false });
      }
    },
  };
}

export const kiSection = createKiSection();
