// @vitest-environment jsdom
// The project view's background spell check on the fake bridge, the model's
// answers written by the test on the request's channel.
import '../../lib/testing/domShims';
import { configure, fireEvent, render, waitFor } from '@testing-library/svelte';
import { EditorView } from '@codemirror/view';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { api, type TreeNode } from '../../lib/api';
import { resetLocaleForTest } from '../../lib/i18n/translate';
import { kiActivity } from '../../lib/ki/activity';
import { SPELL_INSTRUCTION } from '../../lib/ki/spell';
import { bufferStore } from '../../lib/shell/session';
import { setToastSink, type ToastAction } from '../../lib/shell/notify';
import { settingsStore, treeStore } from '../../lib/stores';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { ScriptedChannel } from '../../lib/testing/scriptedChannel';
import { treeReplyOf } from '../../lib/testing/treeReply';
import ProjectView from './ProjectView.svelte';

const emptyRects = Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects = () => emptyRects;
Range.prototype.getBoundingClientRect = () => new DOMRect();

// A busy machine may take its time to draw the view and deliver the answers.
configure({ asyncUtilTimeout: 15000 });

const FOLDER = 'Projekte/Work/Launch';
const MAIN = `${FOLDER}/Launch.md`;
const OTHER = `${FOLDER}/Notes/Plan.md`;
const MAIN_TEXT = 'Intro line\nteh cat sat\nlast line\n';

const file = (path: string): TreeNode => ({ kind: 'file', path, name: path.split('/').pop()!, markdown: true, size: 1 });
const dir = (path: string, children: TreeNode[]): TreeNode => ({ kind: 'dir', path, name: path.split('/').pop()!, children });
const tree = dir('', [dir('Projekte', [dir('Projekte/Work', [dir(FOLDER, [file(MAIN), dir(`${FOLDER}/Notes`, [file(OTHER)])])])])]);

let fake: FakeBridge;
let script: ScriptedChannel;
let toasts: { text: string; action?: ToastAction }[];

async function setup(ki: Record<string, unknown>, dictionary: string[] = []) {
  fake.on('get_ui_settings', () => ({ locale: 'en', notesFolder: 'Notes', attachmentsFolder: 'Attachments', ki: { scanProjects: [FOLDER], ...ki } }));
  fake.on('ki_dictionary_words', () => dictionary);
  await settingsStore.refresh();
  await treeStore.refresh();
  const view = render(ProjectView, { tabId: 1, folderPath: FOLDER });
  await waitFor(() => expect(view.container.querySelector('.cm-editor')).not.toBeNull());
  return view;
}

const editor = () => EditorView.findFromDOM(document.querySelector('.cm-editor') as HTMLElement)!;
const text = () => editor().state.doc.toString();
const requests = () => fake.callsOf('ki_send_message');
// A command sent now is answered after every command the page sent before it:
// once it is, a check the page began has its request recorded.
const bridgeRoundTrip = () => api.tasksForFile(MAIN);
// The assistant's activity on the closed right pane's rail.
const railDot = () => document.querySelector('.rail-btn[aria-label="AI"] .ki-dot') as HTMLElement;
const marks = () => [...document.querySelectorAll('.cm-nb-spell-error')].map((m) => m.textContent);

// Puts the cursor at the start of a line (1-based), as a click there would.
function cursorTo(line: number) {
  const view = editor();
  view.dispatch({ selection: { anchor: view.state.doc.line(line).from } });
}

// Leaves the line, waits for its request and answers it with the corrections.
async function checkLine(line: number, next: number, corrections: object[]) {
  const before = requests().length;
  cursorTo(line);
  cursorTo(next);
  await waitFor(() => expect(requests()).toHaveLength(before + 1));
  script.push({ type: 'done', text: JSON.stringify(corrections) });
  await waitFor(() => expect(get(kiActivity).activity).toBe('idle'));
}

const fix = (original: string, ...suggestions: string[]) => ({ original, suggestions });

beforeEach(() => {
  resetLocaleForTest();
  fake = new FakeBridge({ [MAIN]: MAIN_TEXT, [OTHER]: 'Intro line\nteh cat sat\n' }).install();
  script = new ScriptedChannel(fake);
  fake.on('list_tree', () => treeReplyOf(tree));
  fake.on('ki_send_message', (args) => void script.take(args));
  for (const cmd of ['tasks_for_file']) fake.on(cmd, () => []);
  for (const cmd of ['ki_dictionary_add', 'update_settings', 'set_project_active_note', 'journal_write', 'journal_clear']) fake.on(cmd, () => null);
  toasts = [];
  setToastSink((_kind, text, options) => toasts.push({ text, action: options?.action }));
  kiActivity.clear();
});
afterEach(() => {
  bufferStore.resetAll();
  settingsStore.reset();
  treeStore.reset();
  fake.uninstall();
});

describe('spell checking in the project view', () => {
  it('sends a line once the cursor leaves it, marks its words, and sends it again only once it changed', async () => {
    await setup({ provider: 'ollama', ollamaModel: 'qwen3:8b' });
    await checkLine(2, 3, [fix('teh', 'the')]);
    expect(requests()[0]).toMatchObject({
      provider: 'ollama',
      model: 'qwen3:8b',
      maxTokens: 1024,
      notePath: MAIN,
      messages: [
        { role: 'system', content: SPELL_INSTRUCTION },
        { role: 'user', content: 'teh cat sat' },
      ],
    });
    await waitFor(() => expect(marks()).toEqual(['teh']));
    expect(get(kiActivity).history[0]).toMatchObject({ kind: 'spell', ok: true, summary: 'Spell-check (1 word)', note: 'Launch' });
    await checkLine(3, 4, []);
    await checkLine(1, 2, []);
    expect(requests().map((r) => (r.messages as { content: string }[])[1].content)).toEqual(['teh cat sat', 'last line', 'Intro line']);

    // Over the unchanged lines and off them again: nothing is sent.
    for (const line of [3, 4, 3, 2, 1, 2]) cursorTo(line);
    // A blank line typed above moves the lines down; they are still the ones checked.
    editor().dispatch({ changes: { from: 0, insert: '\n' }, selection: { anchor: 0 } });
    for (const line of [2, 3, 4, 5, 2]) cursorTo(line);
    await bridgeRoundTrip();
    expect(requests()).toHaveLength(3);
    expect(marks()).toEqual(['teh']);

    // Changed, the line goes again; a check finding nothing takes its marks away.
    const line = editor().state.doc.line(3);
    editor().dispatch({ changes: { from: line.to, insert: ' down' }, selection: { anchor: line.to + 5 } });
    await checkLine(3, 1, []);
    expect(requests()[3].messages).toMatchObject([{}, { content: 'teh cat sat down' }]);
    await waitFor(() => expect(marks()).toEqual([]));
  });

  // The note is 'Intro line\nteh cat sat\nlast line\n'; the cursor is on line 2 when it goes.
  it.each([
    ['with the line break after it', 11, 23, 0, 'Intro line'],
    ['with the line break before it', 10, 22, 11, 'last line'],
  ])('checks no line when the line left is deleted whole %s, and the next line left again', async (_, from, to, cursor, next) => {
    await setup({ provider: 'ollama' });
    cursorTo(2);
    editor().dispatch({ changes: { from, to }, selection: { anchor: cursor } });
    expect(text()).toBe('Intro line\nlast line\n');
    await bridgeRoundTrip();
    expect(requests()).toEqual([]);
    cursorTo(3);
    await waitFor(() => expect(requests()).toHaveLength(1));
    expect(requests()[0].messages).toMatchObject([{}, { content: next }]);
  });

  it('places corrections on their words when the note changed while the check ran, the rail showing the check', async () => {
    await setup({ provider: 'openai' });
    cursorTo(2);
    cursorTo(3);
    await waitFor(() => expect(requests()).toHaveLength(1));
    expect(get(kiActivity)).toMatchObject({ activity: 'working', detail: 'Scanning · Launch' });
    await waitFor(() => expect(railDot().classList.contains('working')).toBe(true));
    // Edits above the line, in another word of it, and inside one reported word.
    const view = editor();
    view.dispatch({ changes: [{ from: 0, to: 5, insert: 'The intro' }] });
    const line = view.state.doc.line(2);
    view.dispatch({
      changes: [
        { from: line.from + 4, to: line.from + 7, insert: 'dog' },
        { from: line.from + 9, insert: 'x' },
      ],
    });
    expect(view.state.doc.line(2).text).toBe('teh dog sxat');
    script.push({ type: 'done', text: JSON.stringify([fix('teh', 'the'), fix('sat', 'sit')]) });
    await waitFor(() => expect(marks()).toEqual(['teh']));
    const mark = view.state.doc.line(2).from;
    expect(view.state.sliceDoc(mark, mark + 3)).toBe('teh');
    expect(railDot().classList.contains('idle')).toBe(true);
  });

  it('drops a check answered after another note was opened', async () => {
    const view = await setup({ provider: 'openai' });
    cursorTo(2);
    cursorTo(3);
    await waitFor(() => expect(requests()).toHaveLength(1));
    await fireEvent.click(view.container.querySelector(`.note-entry[data-path="${OTHER}"]`)!);
    await waitFor(() => expect(document.querySelector('.note')?.getAttribute('data-note-path')).toBe(OTHER));
    await waitFor(() => expect(text()).toBe('Intro line\nteh cat sat\n'));
    // The other note holds the same words at the same places: nothing may land there.
    expect(get(kiActivity).activity).toBe('working');
    script.push({ type: 'done', text: JSON.stringify([fix('teh', 'the')]) });
    // The check ends as its answer arrives, and settles it at once.
    await waitFor(() => expect(get(kiActivity).activity).toBe('idle'));
    await tick();
    expect(marks()).toEqual([]);
    expect(get(kiActivity).history).toEqual([]);
  });

  it('applies three corrections in one change, and the toast’s Undo restores the three words', async () => {
    fake.files.set(MAIN, 'Intro line\nteh cat sitt on teh mat\nlast line\n');
    await setup({ provider: 'ollama', spellMode: 'auto-apply' });
    await checkLine(2, 3, [fix('teh', 'the'), fix('sitt', 'sat', 'sit'), fix('teh', 'the')]);
    await waitFor(() => expect(editor().state.doc.line(2).text).toBe('the cat sat on the mat'));
    expect(toasts.map((t) => [t.text, t.action?.label])).toEqual([['3 corrections applied', 'Undo']]);
    expect(marks()).toEqual([]);
    // One undo step takes all three back.
    toasts[0].action!.run();
    expect(editor().state.doc.line(2).text).toBe('teh cat sitt on teh mat');
  });

  it('the toast’s Undo after typing takes back the corrections only, and not a word the user changed since', async () => {
    fake.files.set(MAIN, 'Intro line\nteh cat sitt on teh mat\nlast line\n');
    await setup({ provider: 'ollama', spellMode: 'auto-apply' });
    await checkLine(2, 3, [fix('teh', 'the'), fix('sitt', 'sat'), fix('teh', 'the')]);
    await waitFor(() => expect(editor().state.doc.line(2).text).toBe('the cat sat on the mat'));
    // Typed after the corrections: a word at the start of the line, one in
    // front of the last corrected word, and the second correction rewritten.
    const view = editor();
    const line = () => view.state.doc.line(2);
    view.dispatch({ changes: { from: line().from, insert: 'So ' }, userEvent: 'input.type' });
    view.dispatch({
      changes: { from: line().from + line().text.indexOf('sat'), to: line().from + line().text.indexOf('sat') + 3, insert: 'lay' },
      userEvent: 'input.type',
    });
    view.dispatch({ changes: { from: line().from + line().text.lastIndexOf('the'), insert: 'big ' }, userEvent: 'input.type' });
    expect(line().text).toBe('So the cat lay on big the mat');
    toasts[0].action!.run();
    expect(line().text).toBe('So teh cat lay on big teh mat');
    expect(text()).toBe('Intro line\nSo teh cat lay on big teh mat\nlast line\n');
    // A second Undo of the same toast changes nothing.
    toasts[0].action!.run();
    expect(line().text).toBe('So teh cat lay on big teh mat');
  });

  it('every five minutes sends the whole note, unless it is unchanged since the last check', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    onTestFinished(() => void vi.useRealTimers());
    await setup({ provider: 'ollama', scanTrigger: 'every-5-min' });
    cursorTo(2);
    cursorTo(3);
    vi.advanceTimersByTime(299_000);
    await bridgeRoundTrip();
    expect(requests()).toEqual([]);
    vi.advanceTimersByTime(1_000);
    await waitFor(() => expect(requests()).toHaveLength(1));
    expect(requests()[0].messages).toMatchObject([{}, { content: MAIN_TEXT }]);
    script.push({ type: 'done', text: JSON.stringify([fix('teh', 'the')]) });
    await waitFor(() => expect(marks()).toEqual(['teh']));

    vi.advanceTimersByTime(300_000);
    await bridgeRoundTrip();
    expect(requests()).toHaveLength(1);
    editor().dispatch({ changes: { from: 0, insert: 'A ' } });
    vi.advanceTimersByTime(300_000);
    await waitFor(() => expect(requests()).toHaveLength(2));
    expect(requests()[1].messages).toMatchObject([{}, { content: `A ${MAIN_TEXT}` }]);
  });

  it('with Apple Intelligence sends nothing and disables the switch', async () => {
    const view = await setup({ provider: 'apple-intelligence' });
    cursorTo(2);
    cursorTo(3);
    cursorTo(1);
    await fireEvent.click(view.container.querySelector('.rail-btn[aria-label="AI"]')!);
    const toggle = await waitFor(() => view.container.querySelector('.ki-spell-switch') as HTMLButtonElement);
    expect(toggle.disabled).toBe(true);
    expect(toggle.title).toBe('Spell-check needs a stronger model — Apple Intelligence is too weak. Pick a cloud model in Settings.');
    await bridgeRoundTrip();
    expect(requests()).toEqual([]);
  });

  it('switches the check on and off for the project; off, the marks go and nothing is sent', async () => {
    const view = await setup({ provider: 'ollama' });
    await checkLine(2, 3, [fix('teh', 'the')]);
    await waitFor(() => expect(marks()).toEqual(['teh']));
    await fireEvent.click(view.container.querySelector('.rail-btn[aria-label="AI"]')!);
    const toggle = () => view.container.querySelector('.ki-spell-switch') as HTMLButtonElement;
    expect(toggle().title).toBe('Background spell-check: on');
    await fireEvent.click(toggle());
    expect(fake.callsOf('update_settings').at(-1)).toEqual({ patch: { ki: { scanProjects: [] } } });
    await waitFor(() => expect(toggle().title).toBe('Background spell-check: off'));
    await waitFor(() => expect(marks()).toEqual([]));
    const line = editor().state.doc.line(1);
    editor().dispatch({ changes: { from: line.to, insert: ' wrod' } });
    cursorTo(1);
    cursorTo(2);
    await bridgeRoundTrip();
    expect(requests()).toHaveLength(1);
    await fireEvent.click(toggle());
    expect(fake.callsOf('update_settings').at(-1)).toEqual({ patch: { ki: { scanProjects: [FOLDER] } } });
  });
});

describe('the spell popup', () => {
  async function openPopup(word: string) {
    const mark = [...document.querySelectorAll('.cm-nb-spell-error')].find((m) => m.textContent === word)!;
    await fireEvent.mouseDown(mark, { button: 0 });
    return waitFor(() => document.querySelector('.spell-popup') as HTMLElement);
  }

  async function marked(line: string, corrections: object[], dictionary: string[] = []) {
    fake.files.set(MAIN, `${line}\n\n`);
    await setup({ provider: 'ollama' }, dictionary);
    await checkLine(1, 2, corrections);
    await waitFor(() => expect(marks().length).toBeGreaterThan(0));
  }

  it('offers the suggestions; choosing one replaces the word and its underline goes', async () => {
    await marked('teh cat and a dgo', [fix('teh', 'the', 'tea'), fix('dgo', 'dog')]);
    const popup = await openPopup('teh');
    expect(popup.querySelector('.spell-head')?.textContent).toBe('Spelling suggestion');
    const items = [...popup.querySelectorAll('.spell-item')];
    expect(items.map((i) => i.textContent)).toEqual(['teh→the', 'tea']);
    expect(items[0].classList.contains('top')).toBe(true);
    expect(document.activeElement).toBe(items[0]);
    await fireEvent.keyDown(popup, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(items[1]);
    await fireEvent.keyDown(popup, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(items[0]);
    await fireEvent.keyDown(popup, { key: 'Escape' });
    expect(document.querySelector('.spell-popup')).toBeNull();
    await fireEvent.click((await openPopup('teh')).querySelectorAll('.spell-item')[1]);
    expect(editor().state.doc.line(1).text).toBe('tea cat and a dgo');
    expect(marks()).toEqual(['dgo']);
    expect(document.querySelector('.spell-popup')).toBeNull();
  });

  it('adds a word to the dictionary: every mark of it goes, and no later check marks it in any case', async () => {
    await marked('Nimbra and nimbra, wrod', [fix('Nimbra', 'Nimbus'), fix('nimbra', 'nimbus'), fix('wrod', 'word')]);
    expect(marks()).toEqual(['Nimbra', 'nimbra', 'wrod']);
    const popup = await openPopup('nimbra');
    await fireEvent.click([...popup.querySelectorAll('.spell-action')].find((b) => b.textContent === 'Add to dictionary')!);
    expect(fake.callsOf('ki_dictionary_add')).toEqual([{ word: 'nimbra' }]);
    expect(marks()).toEqual(['wrod']);
    expect(editor().state.doc.line(1).text).toBe('Nimbra and nimbra, wrod');

    editor().dispatch({ changes: { from: 0, insert: 'NIMBRA ' } });
    await checkLine(1, 2, [fix('NIMBRA', 'Nimbus'), fix('wrod', 'word')]);
    await waitFor(() => expect(marks()).toEqual(['wrod']));
  });

  it('ignores a word: its mark goes and the text stays; a word of the dictionary is never marked', async () => {
    await marked('Zettel and wrod', [fix('zettel', 'Settle'), fix('Zettel', 'Settle'), fix('wrod', 'word')], ['ZETTEL']);
    expect(marks()).toEqual(['wrod']);
    const popup = await openPopup('wrod');
    expect(popup.querySelector('.spell-none')).toBeNull();
    await fireEvent.click([...popup.querySelectorAll('.spell-action')].find((b) => b.textContent === 'Ignore')!);
    expect(marks()).toEqual([]);
    expect(editor().state.doc.line(1).text).toBe('Zettel and wrod');
    expect(fake.callsOf('ki_dictionary_add')).toEqual([]);
  });
});
