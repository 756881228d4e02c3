// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { toastStore } from '../../lib/ui';
import { applyLocale } from '../../lib/i18n';
import InboxView from './InboxView.svelte';
import TodayView from './TodayView.svelte';
import ContextListView from './ContextListView.svelte';
import SingleActionsView from './SingleActionsView.svelte';
import AreaPicker from './AreaPicker.svelte';

const INBOX = '00_Inbox.md';
const SINGLE = '01_Projekte/Single Actions.md';

// The index as the fake sees it: the checkbox lines of the notes, tags and
// dates read the simple way the fixtures write them.
function indexRows(fake: FakeBridge, file: string) {
  const content = fake.files.get(file) ?? '';
  return content.split('\n').flatMap((piece, i) => {
    const raw = piece.replace(/\r$/, '');
    const m = /^\s*[-*+] \[( |x|X)\] ?(.*)$/.exec(raw);
    if (!m) return [];
    const words = m[2].split(/\s+/).filter(Boolean);
    const due = /📅 (\d{4}-\d{2}-\d{2})/.exec(raw)?.[1] ?? null;
    const doneDate = /✅ (\d{4}-\d{2}-\d{2})/.exec(raw)?.[1] ?? null;
    const id = /\^(id-[\w-]{5,})\s*$/.exec(raw)?.[1] ?? null;
    const text = words
      .filter((w) => !w.startsWith('#') && !w.startsWith('^id-') && !/^\d{4}-\d{2}-\d{2}$/.test(w) && !['📅', '✅', '☀️', '👁️'].includes(w))
      .join(' ');
    return [
      {
        id: fileIds(file) * 1000 + i + 1,
        file,
        line: i + 1,
        block_id: id,
        text,
        done: m[1] !== ' ',
        due,
        prio: null,
        project: null,
        area: null,
        has_today_marker: raw.includes(' ☀️'),
        raw,
        done_date: doneDate,
        visible_from: null,
      },
    ];
  });
}
const ids = new Map<string, number>();
const fileIds = (file: string) => {
  if (!ids.has(file)) ids.set(file, ids.size + 1);
  return ids.get(file)!;
};

function fakeVault(files: Record<string, string>) {
  const fake = new FakeBridge(files).install();
  const allRows = () => [...fake.files.keys()].flatMap((f) => indexRows(fake, f));
  fake.on('tasks_for_file', ({ file }) => indexRows(fake, String(file)));
  fake.on('tasks_for_tag', ({ tag }) =>
    allRows().filter((r) =>
      r.raw
        .toLowerCase()
        .split(/\s+/)
        .includes(`#${String(tag).toLowerCase()}`),
    ),
  );
  fake.on('tasks_for_today', ({ todayIso }) =>
    allRows().filter((r) => (!r.done && ((r.due && r.due <= String(todayIso)) || r.has_today_marker)) || r.done_date === todayIso),
  );
  fake.on('tags_for_tasks', ({ taskIds }) =>
    allRows()
      .filter((r) => (taskIds as number[]).includes(r.id))
      .flatMap((r) =>
        r.raw
          .split(/\s+/)
          .filter((w) => /^#[\w-]+$/.test(w))
          .map((w) => [r.id, w.slice(1)]),
      ),
  );
  return fake;
}

// The layout a list of rows would have in a scroller 400 px high, in a
// document that lays nothing out: each element's height, and the room not
// drawn starting below the drawn part (of `drawnHeight`), moved up by the scroll.
function listGeometry(scroller: HTMLElement, heightOf: (el: HTMLElement) => number, drawnHeight: () => number) {
  Object.defineProperty(scroller, 'clientHeight', { value: 400 });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return heightOf(this);
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const top = this === scroller ? 0 : this.hasAttribute('data-undrawn') ? drawnHeight() - scroller.scrollTop : 0;
    return { top, bottom: this === scroller ? 400 : top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top } as DOMRect;
  });
}

// The list looks whether to draw more rows just after the animation frame
// asked for when the rows now seen were drawn. A frame, a turn of the timers
// and a frame on, that look has been taken and what it drew is in the
// document: a row not drawn by then is not drawn at all.
const afterNextLook = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(() => requestAnimationFrame(() => done()))));

const TODAY = '2024-05-01';
let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2024, 4, 1, 9, 30));
  applyLocale('en');
});
afterEach(() => {
  fake?.uninstall();
  for (const t of toastStore.all()) toastStore.dismiss(t.id);
  vi.useRealTimers();
});

const toastTexts = () => toastStore.all().map((t) => t.message);

describe('Inbox', () => {
  it('lists the inbox note and captures a line with its tokens into it', async () => {
    fake = fakeVault({ [INBOX]: '# Inbox\n- [ ] Call the bank ^id-a1b2c3d4e5\n' });
    render(InboxView);
    await screen.findByText('Call the bank');
    screen.getByText('1 unprocessed');

    const input = screen.getByPlaceholderText('What’s on your mind?'.replace('’', "'")) as HTMLInputElement;
    await fireEvent.input(input, { target: { value: 'Buy milk #shopping :heute ^morgen' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(fake.files.get(INBOX)).toContain('Buy milk'));
    expect(fake.files.get(INBOX)).toMatch(
      /^# Inbox\n- \[ \] Call the bank \^id-a1b2c3d4e5\n- \[ \] Buy milk #shopping 📅 2024-05-01 👁️ 2024-05-02 \^id-[0-9a-f]{10}\n$/,
    );
    expect(input.value).toBe('');
    await screen.findByText('Buy milk');
  });

  it('ticks a task with the exact 64-bit hash of its read', async () => {
    fake = fakeVault({ [INBOX]: '- [ ] one\r\n- [ ] two #calls\r\n' });
    render(InboxView);
    await screen.findByText('two');
    const row = screen.getByText('two').closest('li')!;
    await fireEvent.click(within(row).getByRole('checkbox'));
    await waitFor(() => expect(fake.files.get(INBOX)).toBe(`- [ ] one\r\n- [x] two #calls ✅ ${TODAY}\r\n`));
    expect(BigInt(fake.callsOf('write_file_content')[0].expectedHash as bigint) >= 2n ** 63n).toBe(true);
    expect(toastTexts()).toEqual([]);
  });

  it('writes nothing and shows one stale toast when the note changed after listing', async () => {
    fake = fakeVault({ [INBOX]: '- [ ] one\n- [ ] two\n' });
    render(InboxView);
    await screen.findByText('two');
    fake.files.set(INBOX, '- [ ] new first\n- [ ] one\n- [ ] two\n');
    const row = screen.getByText('two').closest('li')!;
    await fireEvent.click(within(row).getByRole('checkbox'));
    await waitFor(() => expect(toastTexts()).toEqual(['The list was out of date — nothing was changed. Refresh and try again.']));
    expect(fake.callsOf('write_file_content')).toEqual([]);
    expect(fake.files.get(INBOX)).toBe('- [ ] new first\n- [ ] one\n- [ ] two\n');
  });

  it('shows the back end refusing an unknown command as an error toast', async () => {
    fake = fakeVault({ [INBOX]: '- [ ] one\n' });
    render(InboxView);
    const row = (await screen.findByText('one')).closest('li')!;
    await fireEvent.contextMenu(row, { clientX: 40, clientY: 40 });
    await fireEvent.click(await screen.findByRole('menuitem', { name: /Move to trash/ }));
    await waitFor(() => expect(toastTexts()).toEqual(['Command delete_task_to_trash not found']));
    expect(fake.files.get(INBOX)).toBe('- [ ] one\n');
  });
});

describe('Single actions', () => {
  it('hides a task until its visible-from date and offers the sort modes of the list', async () => {
    fake = fakeVault({ [SINGLE]: '- [ ] now\n- [ ] later\n' });
    fake.on('tasks_for_file', () => [...indexRows(fake, SINGLE).map((r) => (r.text === 'later' ? { ...r, visible_from: '2024-05-02' } : r))]);
    render(SingleActionsView);
    await screen.findByText('now');
    expect(screen.queryByText('later')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: /Sort:/ }));
    expect(screen.getAllByRole('menuitemradio').map((b) => b.textContent?.trim())).toEqual([
      'Due date',
      'Context',
      'Alphabetical',
      'Creation order',
      'Manual',
    ]);
  });
});

describe('Context list', () => {
  it('leaves out the inbox and its own pill, and captures into the single actions with the tag', async () => {
    fake = fakeVault({
      [INBOX]: '- [ ] inbox task #home\n',
      [SINGLE]: '- [ ] Paint fence #home #garden\n',
    });
    render(ContextListView, { tag: 'home' });
    const row = (await screen.findByText('Paint fence')).closest('li')!;
    expect(screen.queryByText('inbox task')).toBeNull();
    // The row's tags come a reply after the row.
    await within(row).findByText('garden');
    expect(within(row).queryByText('home')).toBeNull();
    screen.getByRole('heading', { name: '#home' });

    const input = screen.getByPlaceholderText('Quick add: N') as HTMLInputElement;
    await fireEvent.input(input, { target: { value: 'Fix door' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(fake.files.get(SINGLE)).toMatch(/^- \[ \] Paint fence #home #garden\n- \[ \] Fix door #home \^id-[0-9a-f]{10}\n$/));
  });

  it('shows a task written in another note once the watcher reports it', async () => {
    fake = fakeVault({ [SINGLE]: '' });
    render(ContextListView, { tag: 'calls' });
    await screen.findByText('No tasks tagged #calls');
    fake.files.set('notes/n.md', '- [ ] Ring Anna #calls\n');
    const { watcherStore } = await import('../../lib/stores');
    watcherStore.start();
    fake.emit('vault:files-changed', [{ path: 'notes/n.md', kind: 'upsert' }]);
    await screen.findByText('Ring Anna', {}, { timeout: 2000 });
    watcherStore.stop();
  });

  it('draws a long list group by group as far as the window shows, keeps the room of the rest, and draws on when scrolled near', async () => {
    // Seven projects of ten tasks each, grouped by project.
    const rows = Array.from({ length: 70 }, (_, i) => {
      const project = `P${Math.floor(i / 10)}`;
      return {
        id: i + 1,
        file: `01_Projekte/Work/${project}/${project}-Tasks.md`,
        line: (i % 10) + 1,
        block_id: null,
        text: `errand ${i + 1}`,
        done: false,
        due: null,
        prio: null,
        project,
        area: null,
        has_today_marker: false,
        raw: `- [ ] errand ${i + 1} #calls`,
        done_date: null,
        visible_from: null,
      };
    });
    fake = fakeVault({});
    fake.on('tasks_for_tag', () => rows);
    fake.on('tags_for_tasks', () => rows.map((r) => [r.id, 'calls']));
    // Rows and group headers 40 px high each.
    const scroller = document.body.appendChild(document.createElement('div'));
    scroller.style.overflowY = 'auto';
    const rowsDrawn = () => scroller.querySelectorAll('li.task-row').length;
    const drawnHeight = () => (rowsDrawn() + scroller.querySelectorAll('.group').length) * 40;
    listGeometry(scroller, (el) => (el.classList.contains('groups') ? drawnHeight() : 0), drawnHeight);
    try {
      render(ContextListView, { props: { tag: 'calls' }, target: scroller });
      await screen.findByText('errand 1');
      // 20 rows in two groups reach 880 px, beyond one window's height below the window.
      await afterNextLook();
      expect(rowsDrawn()).toBe(20);
      screen.getByRole('heading', { name: /P1 \(10\)/ });
      expect(screen.queryByRole('heading', { name: /P2/ })).toBeNull();
      screen.getByText('70 open');
      // The 50 rows and 5 headers not drawn.
      expect((scroller.querySelector('[data-undrawn]') as HTMLElement).style.height).toBe('2200px');
      scroller.scrollTop = 1000;
      scroller.dispatchEvent(new Event('scroll'));
      await waitFor(() => expect(rowsDrawn()).toBe(60), { timeout: 10000 });
      await afterNextLook();
      expect(rowsDrawn()).toBe(60);
      screen.getByText('errand 60');
      expect(screen.queryByText('errand 61')).toBeNull();
      expect(screen.queryByRole('heading', { name: /P6/ })).toBeNull();
    } finally {
      vi.restoreAllMocks();
      scroller.remove();
    }
  });
});

describe('Today', () => {
  it('splits overdue and today, counts them, and keeps done tasks behind a toggle', async () => {
    fake = fakeVault({
      'a.md': [
        '- [ ] late 📅 2024-04-30',
        '- [ ] due now 📅 2024-05-01',
        '- [ ] marked ☀️',
        `- [x] finished ✅ ${TODAY}`,
        '- [ ] future 📅 2024-06-01',
      ].join('\n'),
    });
    render(TodayView);
    const overdue = (await screen.findByRole('heading', { name: /Overdue/ })).parentElement!;
    within(overdue).getByText('late');
    const today = screen.getByRole('heading', { name: /^Today \(/ }).parentElement!;
    within(today).getByText('due now');
    within(today).getByText('marked');
    screen.getByText('3 open');
    screen.getByText('Wed, May 1, 2024');
    expect(screen.queryByText('finished')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: /1 done/ }));
    screen.getByText('finished');
    expect(screen.queryByText('future')).toBeNull();
  });
  it('builds the rows of a long list only as far as the window shows, keeps the room of the rest, and builds more when scrolled near', async () => {
    const lines = Array.from({ length: 70 }, (_, i) => `- [ ] late ${i + 1} 📅 2024-04-30`);
    fake = fakeVault({ 'a.md': lines.join('\n') });
    // Rows 40 px high.
    const scroller = document.body.appendChild(document.createElement('div'));
    scroller.style.overflowY = 'auto';
    const rowsDrawn = () => scroller.querySelectorAll('li.task-row').length;
    listGeometry(
      scroller,
      (el) => (el.tagName === 'UL' ? el.children.length * 40 : 0),
      () => rowsDrawn() * 40,
    );
    try {
      render(TodayView, { target: scroller });
      await screen.findByText('late 1');
      // Drawn to one window's height below the window: 40 rows reach 1,600 px.
      await waitFor(() => expect(rowsDrawn()).toBe(40), { timeout: 10000 });
      await afterNextLook();
      expect(rowsDrawn()).toBe(40);
      screen.getByRole('heading', { name: /Overdue \(70\)/ });
      expect((scroller.querySelector('[data-undrawn]') as HTMLElement).style.height).toBe('1200px');
      scroller.scrollTop = 1000;
      scroller.dispatchEvent(new Event('scroll'));
      await waitFor(() => expect(rowsDrawn()).toBe(60), { timeout: 10000 });
      await afterNextLook();
      expect(rowsDrawn()).toBe(60);
      screen.getByText('late 60');
      expect(screen.queryByText('late 61')).toBeNull();
    } finally {
      vi.restoreAllMocks();
      scroller.remove();
    }
  });
});

describe('Area picker', () => {
  it('filters by label and chooses with Enter', async () => {
    const chosen: string[] = [];
    render(AreaPicker, {
      x: 10,
      y: 10,
      areas: [
        { name: 'Berufliches', displayName: 'Berufliches' },
        { name: 'Hobby_Garten', displayName: 'Hobby Garten' },
      ],
      onSelect: (a: { name: string }) => chosen.push(a.name),
      onClose: () => {},
    });
    const field = screen.getByPlaceholderText('Search area…');
    await fireEvent.input(field, { target: { value: 'garten' } });
    expect(screen.queryByText('Berufliches')).toBeNull();
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(chosen).toEqual(['Hobby_Garten']);
  });
});
