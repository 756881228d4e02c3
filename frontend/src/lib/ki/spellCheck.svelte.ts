// The project view's background spell check: sends a line the cursor left (or
// the whole note on a timer) to the assistant's plain chat, and turns the
// answer into underlines or applied corrections. One check runs at a time;
// its corrections follow every edit made while it ran, and a check of a note
// that was replaced meanwhile is dropped.

import type { ChangeDesc } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { kiClient } from '../api';
import { translate } from '../i18n';
import { notifyText } from '../shell/notify';
import { settingsStore } from '../stores';
import { revertCorrections, type AppliedCorrection, type Correction, type SpellHooks } from '../editor/spellMarks';
import { kiActivity } from './activity';
import { modelFor } from './chat';
import {
  CheckedLines,
  mapCorrections,
  mergeChecked,
  parseSpellReply,
  placeFindings,
  SPELL_INSTRUCTION,
  SPELL_MAX_TOKENS,
  SpellDictionary,
} from './spell';

export const SPELL_INTERVAL_MS = 300_000;

/** Whether a provider may run spell checks (the on-device one is too weak). */
export const spellSupported = (provider: string) => provider !== 'apple-intelligence';

export interface SpellProject {
  folderPath: () => string;
  displayName: () => string;
}

interface Running {
  note: number;
  // Every change of the note since the request was sent.
  changes: ChangeDesc;
}

// Corrections applied at once, for their toast's Undo.
interface Applied {
  note: number;
  corrections: readonly AppliedCorrection[];
  // Every change of the note since they were applied.
  since: ChangeDesc;
}

// How many applied batches keep their Undo (each toast's own).
const UNDOABLE = 20;

const sameMark = (a: Correction, b: Correction) => a.from === b.from && a.to === b.to && a.original === b.original;

// The model's final answer; a failure or an error event is an empty answer.
function ask(text: string, notePath: string | null): Promise<{ answer: string; ok: boolean }> {
  const ki = settingsStore.current().ki;
  const provider = ki.provider || 'anthropic';
  return new Promise((resolve) => {
    kiClient
      .sendMessage(
        {
          provider,
          model: modelFor(provider, ki),
          maxTokens: SPELL_MAX_TOKENS,
          notePath,
          thinking: false,
          messages: [
            { role: 'system', content: SPELL_INSTRUCTION },
            { role: 'user', content: text },
          ],
        },
        {
          onDone: (answer) => resolve({ answer, ok: true }),
          onError: () => resolve({ answer: '', ok: false }),
        },
      )
      .catch(() => resolve({ answer: '', ok: false }));
  });
}

export class SpellCheck implements SpellHooks {
  /** The placed corrections of the open note, as the editor shows them. */
  corrections = $state<readonly Correction[]>([]);
  /** Corrections for the editor to apply at once. */
  autoApply = $state<readonly Correction[]>([]);

  private readonly dictionary = new SpellDictionary();
  private dictionaryLoaded = false;
  private list: Correction[] = [];
  private readonly lines = new CheckedLines();
  private lastWhole: string | null = null;
  private notePath: string | null = null;
  // Raised for every other note, and when the check is switched off.
  private note = 0;
  private running: Running | null = null;
  private view: EditorView | null = null;
  private applied: Applied[] = [];

  constructor(private readonly project: SpellProject) {}

  /** Whether checks run: the project is switched on and the model can do it. */
  get enabled(): boolean {
    const ki = settingsStore.current().ki;
    return ki.scanProjects.includes(this.project.folderPath()) && spellSupported(ki.provider || 'anthropic');
  }

  private get trigger(): 'line-based' | 'every-5-min' {
    return settingsStore.current().ki.scanTrigger === 'every-5-min' ? 'every-5-min' : 'line-based';
  }

  /** Once the settings are ready: the vault's word list. */
  loadDictionary(): void {
    if (this.dictionaryLoaded) return;
    this.dictionaryLoaded = true;
    kiClient
      .dictionaryWords()
      .then((words) => this.dictionary.replace(words.filter((w) => typeof w === 'string')))
      .catch(() => {});
  }

  /** Another note opened: nothing of the old one applies to it. */
  setNote(path: string | null): void {
    if (path === this.notePath) return;
    this.notePath = path;
    this.reset();
  }

  /** The check was switched off for the project: its underlines go. */
  reset(): void {
    this.note++;
    this.list = [];
    this.corrections = [];
    this.autoApply = [];
    this.lines.clear();
    this.lastWhole = null;
    this.applied = [];
  }

  onEditorApi(editorApi: { view: EditorView }): void {
    this.view = editorApi.view;
  }

  onDocChange(changes: ChangeDesc): void {
    if (changes.empty) return;
    this.lines.map(changes);
    if (this.running) this.running.changes = this.running.changes.composeDesc(changes);
    for (const a of this.applied) a.since = a.since.composeDesc(changes);
    if (this.view && this.list.length) this.list = mapCorrections(this.list, changes, this.view.state.doc);
  }

  onLineLeave(line: { text: string; from: number; to: number }): void {
    if (!this.enabled || this.trigger !== 'line-based' || !this.lines.isNew(line.from, line.text)) return;
    void this.check(line.text, line.from, false);
  }

  /** The timer's check of the whole note, unless it did not change since the last. */
  checkWhole(): void {
    const text = this.view?.state.doc.toString() ?? '';
    if (!this.enabled || text === this.lastWhole) return;
    void this.check(text, 0, true);
  }

  private async check(text: string, offset: number, whole: boolean): Promise<void> {
    if (this.running || text.trim() === '' || !this.view) return;
    const running: Running = { note: this.note, changes: this.view.state.changes().desc };
    this.running = running;
    if (whole) this.lastWhole = text;
    else this.lines.record(offset, text);
    const token = kiActivity.begin('working', translate('ki.spell.scanning', { name: this.project.displayName() }));
    const started = Date.now();
    const { answer, ok } = await ask(text, this.notePath);
    kiActivity.idle(token);
    this.running = null;
    if (!ok) {
      if (whole) this.lastWhole = null;
      else this.lines.forget(offset, text);
    }
    const doc = this.view?.state.doc;
    if (running.note !== this.note || !doc || running.changes.newLength !== doc.length) return;
    const placed = placeFindings(this.dictionary.without(parseSpellReply(answer)), text, offset);
    const fresh = mapCorrections(placed, running.changes, doc);
    if (fresh.length > 0) {
      kiActivity.push({
        at: Date.now(),
        kind: 'spell',
        ok: true,
        summary: translate('ki.spell.summary', { n: fresh.length }),
        note: this.project.displayName(),
        durationMs: Date.now() - started,
      });
    }
    if (settingsStore.current().ki.spellMode === 'auto-apply') {
      if (fresh.length > 0) this.autoApply = fresh;
      return;
    }
    const span = { from: running.changes.mapPos(offset, -1), to: running.changes.mapPos(offset + text.length, 1) };
    this.show(mergeChecked(this.list, span, fresh));
  }

  onAutoApplied(count: number, corrections: readonly AppliedCorrection[]): void {
    this.autoApply = [];
    if (count <= 0 || !this.view) return;
    // Undo takes back exactly these corrections, not whatever was typed since.
    const batch: Applied = { note: this.note, corrections, since: this.view.state.changes().desc };
    this.applied = [...this.applied, batch].slice(-UNDOABLE);
    notifyText('success', translate('ki.spell.applied', { n: count }), {
      action: { label: translate('common.undo'), run: () => this.revert(batch) },
    });
  }

  private revert(batch: Applied): void {
    if (!this.applied.includes(batch)) return;
    this.applied = this.applied.filter((a) => a !== batch);
    if (batch.note === this.note && this.view) revertCorrections(this.view, batch.corrections, batch.since);
  }

  onAddToDictionary(word: string): void {
    if (this.dictionary.add(word)) kiClient.dictionaryAdd(word).catch(() => {});
    this.show(this.dictionary.without(this.list));
  }

  onRemoved(correction: Correction): void {
    this.show(this.list.filter((c) => !sameMark(c, correction)));
  }

  private show(list: Correction[]): void {
    this.list = list;
    this.corrections = [...list];
  }
}
