// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { completionStatus, currentCompletions, selectedCompletion } from '@codemirror/autocomplete';
import { redo, undo } from '@codemirror/commands';
import { forceParsing } from '@codemirror/language';
import { runScopeHandlers } from '@codemirror/view';
import { createEditor, type NoteEditor } from './createEditor';
import type { EditorMode } from './modes';
import { editTable } from './tables/tableEdit';
import { insertRow } from './tables/tableModel';
import type { MarkdownFile } from './wikilinkCompletion';

// jsdom lays nothing out; without rectangles the line-boundary moves fall
// back to the line's ends.
Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

const editors: NoteEditor[] = [];
afterEach(() => {
  while (editors.length) editors.pop()!.destroy();
  document.body.replaceChildren();
});

function open(content: string, mode: EditorMode = 'full', files: readonly MarkdownFile[] = []) {
  const parent = document.createElement('div');
  document.body.append(parent);
  const changes: string[] = [];
  const ed = createEditor({
    parent,
    content,
    mode,
    preview: {
      fullHide: mode === 'full',
      resolveWikilink: (t) => t === 'Known',
      checkboxLabels: { completed: 'completed', open: 'open' },
      frontMatterLabels: { readOnly: 'Frontmatter (read-only)', properties: 'Properties' },
    },
    files: () => files,
    onChange: (t) => changes.push(t),
    onSave: () => {},
    onModeToggle: () => {},
    openUrl: () => {},
  });
  editors.push(ed);
  // The parser's time budget may leave the tree short on a busy machine.
  forceParsing(ed.view, ed.view.state.doc.length, 5000);
  return { ed, changes, dom: parent };
}

function typeText(ed: NoteEditor, text: string) {
  const view = ed.view;
  for (const ch of text) {
    const { from, to } = view.state.selection.main;
    const handled = view.state
      .facet(
        // The input handlers are what the browser's typing goes through.
        (view.constructor as typeof import('@codemirror/view').EditorView).inputHandler,
      )
      .some((h) => h(view, from, to, ch, () => view.state.update({ changes: { from, to, insert: ch } })));
    if (!handled) view.dispatch({ changes: { from, to, insert: ch }, selection: { anchor: from + 1 }, userEvent: 'input.type' });
  }
}

describe('the exact file', () => {
  test('CRLF and mixed line ends come back as they were, new lines take the note separator', () => {
    const { ed, changes } = open('a\r\nb\nc\r\n');
    ed.view.dispatch({ changes: { from: 1, insert: '!' }, userEvent: 'input' });
    expect(changes.at(-1)).toBe('a!\r\nb\nc\r\n');
    ed.view.dispatch({ changes: { from: ed.view.state.doc.line(3).to, insert: '\nd' }, userEvent: 'input' });
    expect(changes.at(-1)).toBe('a!\r\nb\nc\r\nd\r\n');
    ed.view.dispatch({ changes: { from: 0, to: ed.view.state.doc.line(2).to }, userEvent: 'delete' });
    expect(changes.at(-1)).toBe('\nc\r\nd\r\n');
  });

  test("undo and redo of deleted lines bring back each line's own break", () => {
    const text = 'a\r\nb\nc\rd\r\ne';
    const { ed } = open(text, 'source');
    const view = ed.view;
    view.dispatch({ changes: { from: view.state.doc.line(1).to, to: view.state.doc.line(4).to }, userEvent: 'delete' });
    expect(ed.text()).toBe('a\r\ne');
    undo(view);
    expect(ed.text()).toBe(text);
    redo(view);
    expect(ed.text()).toBe('a\r\ne');
    undo(view);
    // A later deletion in the same note is undone just as exactly.
    view.dispatch({ changes: { from: view.state.doc.line(2).from, to: view.state.doc.line(3).from }, userEvent: 'delete' });
    expect(ed.text()).toBe('a\r\nc\rd\r\ne');
    undo(view);
    expect(ed.text()).toBe(text);
  });

  test('a replaced content is not reported as a change and keeps its own breaks', () => {
    const { ed, changes } = open('x');
    ed.replaceContent('one\rtwo', 2);
    expect(changes).toEqual([]);
    expect(ed.text()).toBe('one\rtwo');
    expect(ed.view.state.selection.main.head).toBe(2);
  });
});

describe('live preview', () => {
  const sample = [
    '# Title',
    'Some **bold** and [[Known]] and [[Gone|alias]] #tag',
    '- [x] done ✅ 2026-12-10',
    '- item',
    '1. first',
    '> quoted',
    '',
    '---',
  ].join('\n');

  test('full mode hides marks and renders widgets with their classes', () => {
    const { dom } = open(sample);
    const lines = [...dom.querySelectorAll('.cm-line')];
    expect(lines[0].className).toContain('cm-nb-heading cm-nb-h1');
    expect(lines[0].querySelector('.cm-nb-hidden')?.textContent).toBe('# ');
    expect([...lines[1].querySelectorAll('.cm-nb-hidden')].map((e) => e.textContent)).toEqual(['**', '**']);
    const links = [...dom.querySelectorAll<HTMLElement>('.cm-nb-wikilink')];
    expect(links.map((l) => [l.dataset.target, l.textContent, l.classList.contains('cm-nb-wikilink-unresolved')])).toEqual([
      ['Known', '↗Known', false],
      ['Gone', '?alias', true],
    ]);
    expect(dom.querySelector<HTMLElement>('.cm-nb-tag-pill')?.dataset.tag).toBe('tag');
    expect(lines[2].className).toContain('cm-nb-task');
    expect(dom.querySelector<HTMLInputElement>('.cm-nb-checkbox-input')?.checked).toBe(true);
    expect(lines[3].className).toContain('cm-nb-bullet');
    expect(dom.querySelector('.cm-nb-ordered-marker')?.textContent).toBe('1.');
    expect(lines[5].className).toContain('cm-nb-quote');
    expect(dom.querySelector('.cm-nb-hr')).not.toBeNull();
  });

  test.each([
    ['a \\*b', ['\\'], 'a *b'],
    ['see [docs](https://x.org) now', ['[', '](https://x.org)'], 'see docs now'],
    ['a `code` b', ['`', '`'], 'a code b'],
    ['~~old~~ *new*', ['~~', '~~', '*', '*'], 'old new'],
    ['> quoted', ['> '], 'quoted'],
    ['task ^id-abcdef1', [' ^id-abcdef1'], 'task'],
  ])('full mode hides the marks of %j', (text, hiddenParts, visible) => {
    const { dom } = open(text);
    const hidden = [...dom.querySelectorAll('.cm-nb-hidden')].map((e) => e.textContent);
    expect(hidden).toEqual(hiddenParts);
    const line = dom.querySelector('.cm-line')!.cloneNode(true) as HTMLElement;
    line.querySelectorAll('.cm-nb-hidden').forEach((e) => e.remove());
    expect(line.textContent).toBe(visible);
  });

  test('a fenced block gets its line classes and hides its info string', () => {
    const { ed, dom } = open('```ts\nlet a = 1\n```');
    ed.view.dispatch({ selection: { anchor: ed.view.state.doc.length } });
    const lines = [...dom.querySelectorAll('.cm-line')].map((l) => l.className.replace('cm-line ', ''));
    expect(lines).toEqual([
      'cm-nb-codeblock cm-nb-codeblock-first cm-nb-codeblock-header',
      'cm-nb-codeblock',
      'cm-nb-codeblock cm-nb-codeblock-last',
    ]);
    expect(dom.querySelector('.cm-nb-hidden')?.textContent).toBe('ts');
  });

  test('live mode shows the raw marks of the focused cursor line only', () => {
    const { ed, dom } = open(sample, 'live');
    ed.view.focus();
    ed.view.dispatch({ selection: { anchor: ed.view.state.doc.line(2).from + 3 } });
    const lines = [...dom.querySelectorAll('.cm-line')];
    expect(lines[1].querySelector('.cm-nb-hidden')).toBeNull();
    expect(lines[1].querySelector('.cm-nb-wikilink')).toBeNull();
    expect(lines[2].querySelector('.cm-nb-checkbox')).not.toBeNull();
    // The "#" of a heading never shows in the live modes, even on its own line.
    ed.view.dispatch({ selection: { anchor: 3 } });
    expect(dom.querySelector('.cm-line')?.textContent).toBe('Title');
  });

  test('ticking a checkbox changes only its box', () => {
    const { dom, changes } = open('- [x] done ✅ 2026-12-10');
    dom.querySelector<HTMLInputElement>('.cm-nb-checkbox-input')!.click();
    expect(changes.at(-1)).toBe('- [ ] done ✅ 2026-12-10');
  });

  test('front matter with keys is one read-only bar; one without keys is not collapsed', () => {
    const { dom } = open('---\ntitle: A\ntags: [x]\n---\n# A');
    expect(dom.querySelector('.cm-nb-frontmatter-keys')?.textContent).toBe('title  ·  tags');
    const other = open('---\nno keys here\n---\ntext');
    expect(other.dom.querySelector('.cm-nb-frontmatter')).toBeNull();
  });

  test('a table renders as a block with its cells unless the selection is in it', () => {
    const { ed, dom } = open('text\n\n| a | b |\n|---|--:|\n| 1 | x \\| y |');
    const cells = [...dom.querySelectorAll<HTMLElement>('.cm-nb-table td')];
    expect(cells.map((c) => [c.dataset.row, c.dataset.col, c.textContent, c.style.textAlign])).toEqual([
      ['0', '0', '1', ''],
      ['0', '1', 'x | y', 'right'],
    ]);
    ed.view.dispatch({ selection: { anchor: ed.view.state.doc.line(4).from } });
    expect(dom.querySelector('.cm-nb-table')).toBeNull();
  });
  test('constructs after a table are decorated like those before it', () => {
    const { dom } = open(
      '- before\n\n| A | B |\n| --- | --- |\n| 1 | 2 |\n\nA [link](https://e.com) here\n\n```js\nlet a = 1;\n```\n\n- after\n\n---\n\nend\n',
    );
    expect(dom.querySelector('.cm-nb-table')).not.toBeNull();
    expect(dom.querySelectorAll('.cm-nb-bullet')).toHaveLength(2);
    expect(dom.querySelectorAll('.cm-nb-codeblock')).toHaveLength(3);
    expect(dom.querySelector('.cm-nb-link')?.textContent).toBe('link');
    expect(dom.querySelector('.cm-nb-hr')).not.toBeNull();
  });
});

describe('table cells', () => {
  test('a cell edited in place writes the table back re-formatted, its pipe escaped once', async () => {
    const { dom, changes } = open('x\n\n| a | b |\n|---|--:|\n| Tom \\| Ann | 2 |\n');
    const cell = dom.querySelector<HTMLElement>('td[data-row="0"][data-col="0"]')!;
    cell.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    expect(cell.classList.contains('cm-nb-cell-editing')).toBe(true);
    expect(cell.textContent).toBe('Tom | Ann');
    cell.textContent = 'Tom | Ann | Bo';
    cell.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(changes.at(-1)).toBe('x\n\n| a                |   b |\n| ---------------- | --: |\n| Tom \\| Ann \\| Bo |   2 |\n');
  });

  test('Tab in the last cell appends a row and edits its first cell', async () => {
    const { dom, changes } = open('x\n\n| a |\n|---|\n| 1 |');
    const cell = dom.querySelector<HTMLElement>('td[data-row="0"][data-col="0"]')!;
    cell.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    cell.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    expect(changes.at(-1)).toBe('x\n\n| a   |\n| --- |\n| 1   |\n|     |');
    await vi.waitFor(() => expect(dom.querySelector('.cm-nb-cell-editing')?.getAttribute('data-row')).toBe('1'), { timeout: 10000 });
  });
});

describe('raw table keys', () => {
  const key = (ed: NoteEditor, k: string, shiftKey = false) =>
    ed.view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true }));

  test('Tab in the last cell appends a row and puts the cursor into its first cell', () => {
    const { ed } = open('| a | b |\n|---|---|\n| 1 | 2 |', 'live');
    ed.view.dispatch({ selection: { anchor: ed.view.state.doc.length - 2 } });
    key(ed, 'Tab');
    const doc = ed.view.state.doc.toString();
    expect(doc).toBe('| a   | b   |\n| --- | --- |\n| 1   | 2   |\n|     |     |');
    expect(ed.view.state.selection.main.head).toBe(doc.lastIndexOf('\n') + 3);
  });

  test('Shift+Tab in the first header cell stays there; Escape leaves below the table', () => {
    const { ed } = open('| a | b |\n|---|---|', 'live');
    ed.view.dispatch({ selection: { anchor: 2 } });
    key(ed, 'Tab', true);
    expect(ed.view.state.selection.main.head).toBe(2);
    key(ed, 'Escape');
    expect(ed.view.state.doc.toString()).toBe('| a   | b   |\n| --- | --- |\n');
    expect(ed.view.state.selection.main.head).toBe(ed.view.state.doc.length);
  });
});

describe('full-mode typing', () => {
  test('typed Markdown characters are stored escaped, not inside code spans', () => {
    const { ed, changes } = open('');
    typeText(ed, '*a* 1');
    expect(changes.at(-1)).toBe('\\*a\\* 1');
    const code = open('`x` y', 'full');
    code.ed.view.dispatch({ selection: { anchor: 2 } });
    typeText(code.ed, '*');
    expect(code.changes.at(-1)).toBe('`x*` y');
  });

  test('inside a wikilink the target is typed as it is, as text until the cursor leaves it', () => {
    const { ed, changes, dom } = open('see [[]]');
    ed.view.dispatch({ selection: { anchor: 6 } });
    typeText(ed, 'My_Note');
    expect(changes.at(-1)).toBe('see [[My_Note]]');
    expect(dom.querySelector('.cm-nb-wikilink')).toBeNull();
    ed.view.dispatch({ selection: { anchor: ed.view.state.doc.length } });
    expect(dom.querySelector('.cm-nb-wikilink')?.getAttribute('data-target')).toBe('My_Note');
  });

  test('the link list follows every typed letter at once, so an Enter right after them completes the link', async () => {
    const files = [
      { path: 'Notes/Rent.md', stem: 'Rent' },
      { path: 'Notes/Roof Repair.md', stem: 'Roof Repair' },
    ];
    const { ed, changes } = open('see [[]]', 'full', files);
    const view = ed.view;
    view.dispatch({ selection: { anchor: 6 } });
    typeText(ed, 'R');
    await vi.waitFor(() => expect(completionStatus(view.state)).toBe('active'), { timeout: 10000 });
    expect(currentCompletions(view.state).map((c) => c.label)).toEqual(['Rent', 'Roof Repair']);
    // The list takes keys only a moment after it opened.
    await new Promise((r) => setTimeout(r, 200));
    typeText(ed, 'oo');
    expect(completionStatus(view.state)).toBe('active');
    expect(currentCompletions(view.state).map((c) => c.label)).toEqual(['Roof Repair']);
    expect(selectedCompletion(view.state)?.label).toBe('Roof Repair');
    expect(runScopeHandlers(view, new KeyboardEvent('keydown', { key: 'Enter' }), 'editor')).toBe(true);
    expect(changes.at(-1)).toBe('see [[Roof Repair]]');
  });

  test('"[[" typed in full mode stays a link opening, offers the files and writes a real link', async () => {
    const files = [{ path: 'Projects/Roof Repair.md', stem: 'Roof Repair' }];
    const { ed, changes } = open('', 'full', files);
    typeText(ed, '*bold* and [[Roo');
    expect(changes.at(-1)).toBe('\\*bold\\* and [[Roo');
    await vi.waitFor(() => expect(currentCompletions(ed.view.state).map((c) => c.label)).toEqual(['Roof Repair']), { timeout: 10000 });
    await new Promise((r) => setTimeout(r, 200));
    expect(runScopeHandlers(ed.view, new KeyboardEvent('keydown', { key: 'Enter' }), 'editor')).toBe(true);
    expect(changes.at(-1)).toBe('\\*bold\\* and [[Roof Repair]]');
    // One bracket alone is still text.
    typeText(ed, ' [x]');
    expect(changes.at(-1)).toBe('\\*bold\\* and [[Roof Repair]] \\[x]');
  });

  test('typing a dot after a line-start number escapes it', () => {
    const { ed, changes } = open('');
    typeText(ed, '3.');
    expect(changes.at(-1)).toBe('3\\.');
  });
});

describe('keys next to hidden marks', { timeout: 60000 }, () => {
  const press = (ed: NoteEditor, key: string, ctrlKey = false) =>
    ed.view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey, bubbles: true, cancelable: true }));
  // "|" in the text marks the cursor.
  const at = (marked: string, mode: EditorMode = 'full') => {
    const opened = open(marked.replace('|', ''), mode);
    opened.ed.view.dispatch({ selection: { anchor: marked.indexOf('|') } });
    return opened;
  };

  test.each([
    [
      'Backspace after a link takes its last visible letter',
      'See [the guide](https://x.org/install)|',
      ['Backspace'],
      'See [the guid](https://x.org/install)',
    ],
    [
      'Backspace inside a link address takes the letter before it',
      'See [the guide](https://x.o|rg/a)',
      ['Backspace'],
      'See [the guid](https://x.org/a)',
    ],
    ['Delete before a link takes its first letter', 'See |[the guide](u)', ['Delete'], 'See [he guide](u)'],
    ['Home, Backspace before "**" joins the lines', 'a\n**x** y|', ['Home', 'Backspace'], 'a**x** y'],
    ['Home, Backspace before "`" joins the lines', 'a\n`x` y|', ['Home', 'Backspace'], 'a`x` y'],
    ['Home, Backspace before "_" joins the lines', 'a\n_x_ y|', ['Home', 'Backspace'], 'a_x_ y'],
    ['Home, Backspace on "-x" joins the lines', 'a\n-x|', ['Home', 'Backspace'], 'a-x'],
    ['a block id touched by the cursor shows, so Backspace takes its last character', 'task ^id-abcdef1|', ['Backspace'], 'task ^id-abcdef'],
    ['Backspace before a hidden block id takes the visible letter', 'task| ^id-abcdef1', ['Backspace'], 'tas ^id-abcdef1'],
    ['Backspace below front matter changes nothing', '---\na: 1\n---\n|text', ['Backspace'], '---\na: 1\n---\ntext'],
    ['Delete before a date pill removes it whole', 'due |📅 2026-12-17', ['Delete'], 'due '],
    ["Backspace in live mode before a heading's marks joins the lines", 'a\n# T|', ['Home', 'Backspace'], 'a# T'],
  ])('%s', (_name, marked, keys, want) => {
    const { ed } = at(marked, _name.includes('live') ? 'live' : 'full');
    for (const k of keys) press(ed, k);
    expect(ed.text()).toBe(want);
  });

  test("Ctrl+Home lands where Home lands: behind a heading's marks and behind front matter", () => {
    for (const [text, want] of [
      ['# tar\n\nmore', 2],
      ['---\ntitle: x\n---\n## Sub\ntext', 20],
    ] as const) {
      const { ed } = open(text);
      ed.view.dispatch({ selection: { anchor: text.length } });
      press(ed, 'Home', true);
      expect(ed.view.state.selection.main.head).toBe(want);
      typeText(ed, 'N');
      expect(ed.text()).toBe(text.slice(0, want) + 'N' + text.slice(want));
    }
  });

  test('a mode change moves the cursor out of what it hides, so Backspace deletes only what is seen', () => {
    for (const [marked, want] of [
      ['---\ntitle: Demo| note\ntags: [a]\n---\nbody', '---\ntitle: Demo note\ntags: [a]\n---\nbody'],
      ['See [the guide](https://x.org/ins|tall) now', 'See [the guid](https://x.org/install) now'],
    ]) {
      const { ed } = at(marked, 'source');
      ed.setMode('full', { fullHide: true });
      press(ed, 'Backspace');
      expect(ed.text()).toBe(want);
      press(ed, 'Delete');
      expect(ed.text().length).toBeLessThanOrEqual(want.length);
      expect(ed.text()).not.toContain('Demo| note');
    }
  });

  test('the fence line holding the cursor shows its language, so End and Backspace act on what is seen', () => {
    const { ed, dom } = at('|```bash\nls\n```');
    press(ed, 'End');
    expect(dom.querySelector('.cm-nb-code-lang')?.textContent).toBe('bash');
    expect(dom.querySelector('.cm-line .cm-nb-hidden')).toBeNull();
    press(ed, 'Backspace');
    typeText(ed, 'x');
    expect(ed.text()).toBe('```basx\nls\n```');
    ed.view.dispatch({ selection: { anchor: ed.view.state.doc.length } });
    expect(dom.querySelector('.cm-nb-hidden')?.textContent).toBe('basx');
  });

  test('text typed after a tag edits text, and one Backspace takes one character', () => {
    const { ed, dom } = at('the roof #calls|');
    expect(dom.querySelector('.cm-nb-tag-pill')).toBeNull();
    typeText(ed, 'x');
    press(ed, 'Backspace');
    press(ed, 'Backspace');
    expect(ed.text()).toBe('the roof #call');
    ed.view.dispatch({ selection: { anchor: 0 } });
    expect(dom.querySelector<HTMLElement>('.cm-nb-tag-pill')?.dataset.tag).toBe('call');
  });

  test.each([['<a href="#user-content-x">y</a> and #real'], ['<div title="#no">\n\nsee #real']])('a "#" inside HTML is no tag: %j', (text) => {
    const { dom } = open(text);
    expect([...dom.querySelectorAll<HTMLElement>('.cm-nb-tag-pill')].map((p) => p.dataset.tag)).toEqual(['real']);
  });
});

describe('tables behind a prefix', { timeout: 60000 }, () => {
  const tables = [
    ['in a list item', '- item\n\n  | a | b |\n  |---|---|\n  | 1 | 2 |\n', '  '],
    ['in a quote', 'x\n\n> | a | b |\n> |---|---|\n> | 1 | 2 |\n', '> '],
    ['with a leading blank', 'x\n\n | a | b |\n |---|---|\n | 1 | 2 |\n', ' '],
  ] as const;
  const formatted = (p: string, last: string) => `${p}| a   | b   |\n${p}| --- | --- |\n${p}| ${last} | 2   |`;

  test.each(tables)("a cell edit %s keeps every line's prefix", (_name, text, p) => {
    const { dom, changes } = open(text);
    const cell = dom.querySelector<HTMLElement>('td[data-row="0"][data-col="0"]')!;
    cell.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    cell.textContent = 'xyz';
    cell.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    const head = text.slice(0, text.indexOf('|') - p.length);
    expect(changes.at(-1)).toBe(head + formatted(p, 'xyz') + '\n');
  });

  test.each(tables)('Tab in the raw table %s moves to the next cell and keeps the prefixes', (_name, text, p) => {
    const { ed } = open(text, 'live');
    const at = text.indexOf('| 1') + 2;
    ed.view.dispatch({ selection: { anchor: at } });
    ed.view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }));
    const head = text.slice(0, text.indexOf('|') - p.length);
    const want = head + formatted(p, '1  ') + '\n';
    expect(ed.text()).toBe(want);
    expect(want.slice(ed.view.state.selection.main.head, ed.view.state.selection.main.head + 1)).toBe('2');
  });

  test('the cell menu finds a quoted table by its line start', () => {
    const { ed, dom } = open(tables[1][1]);
    const cell = dom.querySelector<HTMLElement>('td[data-row="0"][data-col="1"]')!;
    let detail: { tableFrom: number } | null = null;
    dom.addEventListener('nb:table-cell-menu', (e) => (detail = (e as CustomEvent).detail));
    cell.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(editTable(ed.view, detail!.tableFrom, (m) => insertRow(m, 0, 'below'))).toBe(true);
    expect(ed.text()).toBe('x\n\n' + formatted('> ', '1  ') + '\n> |     |     |\n');
  });
});

describe('an edited cell keeps keys to itself', { timeout: 60000 }, () => {
  const editCell = () => {
    const opened = open('# Roof\n\n| Item | Cost |\n|---|---|\n| Tiles | 480 € |\n');
    const cell = opened.dom.querySelector<HTMLElement>('td[data-row="0"][data-col="0"]')!;
    cell.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    return { ...opened, cell };
  };

  test("Ctrl+A selects the cell's text, not the note, and no key reaches the editor", () => {
    const { ed, cell } = editCell();
    let reached = 0;
    ed.view.contentDOM.addEventListener('keydown', () => reached++);
    const e = new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true });
    cell.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    const sel = window.getSelection()!;
    expect(cell.contains(sel.anchorNode) && cell.contains(sel.focusNode)).toBe(true);
    expect(sel.toString()).toBe('Tiles');
    expect(reached).toBe(0);
  });

  test('a selection that leaves the cell while it is edited is put back into it', async () => {
    const { ed, cell } = editCell();
    const sel = window.getSelection()!;
    sel.selectAllChildren(ed.view.contentDOM);
    document.dispatchEvent(new Event('selectionchange'));
    expect(cell.contains(sel.anchorNode) && cell.contains(sel.focusNode)).toBe(true);
  });

  test("Ctrl+Z in the cell restores the cell's text, never the note's", () => {
    const { ed, cell, changes } = editCell();
    cell.textContent = 'Slate';
    const e = new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true });
    cell.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(cell.textContent).toBe('Tiles');
    expect(changes).toEqual([]);
    expect(ed.text()).toContain('| Tiles | 480 € |');
  });
});
