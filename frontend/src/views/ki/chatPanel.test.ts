// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetLocaleForTest } from '../../lib/i18n/translate';
import { settingsStore } from '../../lib/stores';
import { CommandError, FakeBridge } from '../../lib/testing/fakeBridge';
import { kiActivity } from '../../lib/ki/activity';
import { ScriptedChannel } from '../../lib/testing/scriptedChannel';
import ChatPanel from './ChatPanel.svelte';

let fake: FakeBridge;
let script: ScriptedChannel;
let ki: Record<string, unknown>;

async function setup(settings: Record<string, unknown> = {}) {
  ki = { provider: 'anthropic', ...settings };
  fake.on('get_ui_settings', () => ({ locale: 'en', ki }));
  await settingsStore.refresh();
}

beforeEach(() => {
  resetLocaleForTest();
  fake = new FakeBridge().install();
  script = new ScriptedChannel(fake);
  for (const cmd of ['ki_send_message', 'ki_agent_message']) fake.on(cmd, (args) => void script.take(args));
  fake.on('ki_cancel', () => null);
  fake.on('ki_attachment_private', () => false);
});
afterEach(() => {
  // A panel closed while it waits stops its request through the bridge.
  cleanup();
  settingsStore.reset();
  fake.uninstall();
});

const input = () => document.querySelector('.ki-chat-input') as HTMLTextAreaElement;
const answers = () => [...document.querySelectorAll('.ki-msg.ki')];
const lastAnswer = () => answers().at(-1) as HTMLElement;
const requests = () => [...fake.callsOf('ki_send_message'), ...fake.callsOf('ki_agent_message')];

async function ask(text: string) {
  const before = requests().length;
  await fireEvent.input(input(), { target: { value: text } });
  await fireEvent.keyDown(input(), { key: 'Enter' });
  await waitFor(() => expect(requests().length).toBe(before + 1));
}

describe('ChatPanel', () => {
  it.each([
    ['ollama', {}, 'ki_send_message', 'llama3.2'],
    ['ollama', { ollamaModel: 'qwen3:8b' }, 'ki_send_message', 'qwen3:8b'],
    ['openai', {}, 'ki_send_message', 'gpt-4o'],
    ['anthropic', { anthropicModel: 'claude-x' }, 'ki_agent_message', 'claude-x'],
    ['claude-code', {}, 'ki_agent_message', ''],
    ['local-ai', {}, 'ki_agent_message', ''],
  ])('routes %s %j to %s with model %j', async (provider, extra, cmd, model) => {
    await setup({ provider, ...extra });
    render(ChatPanel, { notePath: 'Projects/P/P.md' });
    await ask('Hello');
    const [args] = fake.callsOf(cmd);
    expect(args).toMatchObject({ provider, model, notePath: 'Projects/P/P.md', messages: [{ role: 'user', content: 'Hello' }] });
  });

  it('streams tokens, keeps them on an empty done, and sends the history without errors next time', async () => {
    await setup({ provider: 'ollama' });
    render(ChatPanel);
    await ask('First');
    script.push({ type: 'token', text: 'Hel' }, { type: 'token', text: 'lo **you**' });
    await waitFor(() => expect(lastAnswer().querySelector('.ki-md')?.textContent?.trim()).toBe('Hello you'));
    expect(lastAnswer().querySelector('.ki-md p strong')?.textContent?.trim()).toBe('you');
    script.push({ type: 'done', text: '' });
    await screen.findByRole('button', { name: 'Copy' });
    expect(lastAnswer().textContent).toContain('Hello you');
    expect(get(kiActivity).history[0]).toMatchObject({ kind: 'chat', ok: true, summary: 'Chat request “First”' });

    await ask('Second');
    script.push({ type: 'error', code: 'rate_limit', message: '429' });
    await waitFor(() => expect(lastAnswer().classList.contains('error')).toBe(true));
    expect(lastAnswer().textContent).toContain('Rate limit reached. Please wait a moment and try again.');

    await ask('Third');
    expect(requests().at(-1)!.messages).toEqual([
      { role: 'user', content: 'First' },
      { role: 'assistant', content: 'Hello **you**' },
      { role: 'user', content: 'Second' },
      { role: 'user', content: 'Third' },
    ]);
  });

  it('after stop keeps the partial answer and drops a late token', async () => {
    await setup({ provider: 'openai' });
    render(ChatPanel);
    await ask('Tell me');
    script.push({ type: 'token', text: 'Partial' });
    await waitFor(() => expect(lastAnswer().textContent).toContain('Partial'));
    await fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(fake.callsOf('ki_cancel')).toHaveLength(1);
    await script.pushAndRunFrames({ type: 'token', text: ' late' }, { type: 'done', text: 'Partial late' });
    expect(lastAnswer().querySelector('.ki-md')?.textContent?.trim()).toBe('Partial');
    screen.getByRole('button', { name: 'Send' });
  });

  it('regenerates after an error without sending the error', async () => {
    await setup({ provider: 'ollama' });
    render(ChatPanel);
    await ask('Why?');
    script.push({ type: 'error', code: 'weird', message: 'the server said no' });
    await waitFor(() => expect(lastAnswer().textContent).toContain('the server said no'));
    await fireEvent.click(screen.getByRole('button', { name: 'Regenerate' }));
    await waitFor(() => expect(requests()).toHaveLength(2));
    expect(requests()[1].messages).toEqual([{ role: 'user', content: 'Why?' }]);
    expect(answers()).toHaveLength(1);
    script.push({ type: 'done', text: 'Because.' });
    await waitFor(() => expect(lastAnswer().textContent).toContain('Because.'));
  });

  it('shows a refused command as an error answer with its code text', async () => {
    await setup({ provider: 'anthropic' });
    fake.on('ki_agent_message', () => {
      throw new CommandError({ code: 'no_key', message: 'no key' });
    });
    render(ChatPanel);
    await ask('Hi');
    await waitFor(() => expect(lastAnswer().textContent).toContain('No API key is set for this provider. Add one in Settings.'));
    expect(get(kiActivity)).toMatchObject({ activity: 'error', detail: 'No API key is set for this provider. Add one in Settings.' });
    screen.getByRole('button', { name: 'Send' });
  });

  it('renders no element or link the renderer did not build', async () => {
    await setup({ provider: 'ollama' });
    const opened: unknown[] = [];
    fake.on('open_external_url', (args) => void opened.push(args.url));
    render(ChatPanel);
    await ask('Links?');
    script.push({
      type: 'done',
      text: '<img src=x onerror=alert(1)> [bad](javascript:alert(1)) [mail](mailto:a@b.c) [ok](https://example.org/a)\n<script>x</script>',
    });
    await waitFor(() => expect(lastAnswer().querySelector('.ki-md a')).toBeTruthy());
    const md = lastAnswer().querySelector('.ki-md') as HTMLElement;
    expect(md.querySelector('img, script')).toBeNull();
    expect([...md.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['https://example.org/a']);
    expect(md.textContent).toContain('[bad](javascript:alert(1))');
    await fireEvent.click(md.querySelector('a')!);
    await waitFor(() => expect(opened).toEqual(['https://example.org/a']));
  });

  it('colours a fenced block of a known language once its grammar is loaded, and leaves others plain', async () => {
    await setup({ provider: 'ollama' });
    render(ChatPanel);
    await ask('Code?');
    script.push({ type: 'done', text: '```ts\nconst x = "<b>";\n```\n\n```brainfuck\n+[<]\n```' });
    await waitFor(() => expect(lastAnswer().querySelector('pre.ki-md-code.ki-hl span[style]')).toBeTruthy(), { timeout: 20000 });
    const [ts, other] = [...lastAnswer().querySelectorAll('pre.ki-md-code')];
    expect(ts.textContent).toBe('const x = "<b>";');
    expect(ts.querySelector('b')).toBeNull();
    expect(other.classList.contains('ki-hl')).toBe(false);
    expect(other.innerHTML).toBe('<code>+[&lt;]</code>');
  });

  it('sends an attached truncated document as a block and shows it as truncated', async () => {
    await setup({ provider: 'ollama' });
    fake.onShell('dialog:open', () => '/home/u/Plan.PDF').on('read_document_text', () => ({ name: 'Plan.PDF', text: 'Line one', truncated: true }));
    render(ChatPanel);
    await fireEvent.click(screen.getByRole('button', { name: 'Attach' }));
    await waitFor(() => expect(document.querySelector('.ki-attach-chip')?.textContent).toContain('Plan.PDF (truncated)'));
    expect(fake.shellCalls[0].args.filters).toEqual([
      { name: 'Images & documents', extensions: ['pdf', 'doc', 'docx', 'rtf', 'odt', 'txt', 'md', 'csv', 'json', 'html'] },
    ]);
    await ask('Summarise');
    expect(requests()[0].messages).toEqual([{ role: 'user', content: 'Summarise\n\n[Anhang „Plan.PDF", gekürzt]\n<<<\nLine one\n>>>' }]);
    expect(document.querySelector('.ki-msg.user')?.textContent).toContain('Plan.PDF (truncated)');
    expect(document.querySelector('.ki-msg.user .ki-msg-text')?.textContent?.trim()).toBe('Summarise');
  });

  // The dialog offers images only to the local engine, but a file is read by its extension.
  it.each([
    ['local-ai', '/home/u/Shot.PNG', { content: 'Look', images: ['data:image/png;base64,AA'] }],
    ['ollama', '/home/u/shot.jpeg', { content: 'Look', images: ['data:image/png;base64,AA'] }],
    ['local-ai', '/home/u/notes.md', { content: 'Look\n\n[Anhang „notes.md"]\n<<<\nText\n>>>' }],
  ])('with %s sends an attached %s as %j', async (provider, path, message) => {
    await setup({ provider });
    fake.onShell('dialog:open', () => path);
    fake
      .on('read_image_data_url', () => 'data:image/png;base64,AA')
      .on('read_document_text', () => ({ name: 'notes.md', text: 'Text', truncated: false }));
    render(ChatPanel);
    await fireEvent.click(screen.getByRole('button', { name: 'Attach' }));
    await waitFor(() => expect(document.querySelector('.ki-attach-chip')).toBeTruthy());
    await ask('Look');
    expect(requests()[0].messages).toEqual([{ role: 'user', ...message }]);
  });

  it('persists the turns on start and done, and starts over from the seed on a new key', async () => {
    await setup({ provider: 'ollama' });
    const onTurnsPersist = vi.fn();
    const view = render(ChatPanel, {
      standalone: true,
      onTurnsPersist,
      resetKey: 'a',
      seedTurns: [
        { role: 'user', content: 'Old' },
        { role: 'assistant', content: 'Reply' },
      ],
    });
    expect(answers()).toHaveLength(1);
    await ask('New');
    expect(onTurnsPersist).toHaveBeenLastCalledWith(
      [
        { role: 'user', content: 'Old' },
        { role: 'assistant', content: 'Reply' },
        { role: 'user', content: 'New' },
      ],
      false,
      false,
      'a',
      false,
    );
    script.push({ type: 'token', text: 'Done' }, { type: 'done', text: '' });
    await waitFor(() => expect(onTurnsPersist.mock.calls.at(-1)![0]).toHaveLength(4));
    await view.rerender({ standalone: true, onTurnsPersist, resetKey: 'b', seedTurns: [] });
    await waitFor(() => expect(document.querySelector('.ki-empty')?.textContent?.trim()).toBe('Ask the AI a question.'));
  });

  it('stopped before the first token: the turn is marked stopped, offers Regenerate, and is never sent', async () => {
    await setup({ provider: 'openai' });
    render(ChatPanel);
    await ask('Quick?');
    await fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(fake.callsOf('ki_cancel')).toHaveLength(1);
    expect(lastAnswer().querySelector('.ki-stopped')?.textContent?.trim()).toBe('Stopped');
    expect(lastAnswer().querySelector('.ki-md')).toBeNull();
    expect(get(kiActivity)).toMatchObject({ activity: 'idle' });
    expect(get(kiActivity).history[0]).toMatchObject({ kind: 'chat', ok: false, summary: 'Chat request “Quick?”', detail: 'Stopped' });
    await ask('Next');
    expect(requests().at(-1)!.messages).toEqual([
      { role: 'user', content: 'Quick?' },
      { role: 'user', content: 'Next' },
    ]);
    script.push({ type: 'done', text: 'Sure.' });
    await waitFor(() => expect(lastAnswer().textContent).toContain('Sure.'));
    // Regenerate on a stopped last answer asks again.
    await ask('Once more');
    await fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Regenerate' }));
    await waitFor(() => expect(requests()).toHaveLength(4));
    expect(requests()[3].messages).toEqual([
      { role: 'user', content: 'Quick?' },
      { role: 'user', content: 'Next' },
      { role: 'assistant', content: 'Sure.' },
      { role: 'user', content: 'Once more' },
    ]);
  });

  it('an error after three tokens keeps them, shows the error below with the provider’s message behind it, and sends them next time', async () => {
    await setup({ provider: 'ollama' });
    render(ChatPanel);
    await ask('Explain');
    script.push({ type: 'token', text: 'One ' }, { type: 'token', text: 'two ' }, { type: 'token', text: 'three' });
    await waitFor(() => expect(lastAnswer().querySelector('.ki-md')?.textContent?.trim()).toBe('One two three'));
    script.push({ type: 'error', code: 'http', message: 'provider returned HTTP 500: upstream exploded' });
    await waitFor(() => expect(lastAnswer().querySelector('.ki-error-text')?.textContent?.trim()).toBe('The AI provider returned an error.'));
    expect(lastAnswer().querySelector('.ki-md')?.textContent?.trim()).toBe('One two three');
    expect(lastAnswer().querySelector('.ki-error-details summary')?.textContent?.trim()).toBe('Details');
    expect(lastAnswer().querySelector('.ki-error-detail')?.textContent?.trim()).toBe('provider returned HTTP 500: upstream exploded');
    expect(lastAnswer().querySelector('.ki-error-text')?.getAttribute('title')).toBe('provider returned HTTP 500: upstream exploded');
    expect(get(kiActivity)).toMatchObject({ activity: 'error', detail: 'The AI provider returned an error.' });
    expect(get(kiActivity).history[0]).toMatchObject({
      kind: 'error',
      ok: false,
      detail: 'The AI provider returned an error. (provider returned HTTP 500: upstream exploded)',
    });
    await ask('Go on');
    expect(requests().at(-1)!.messages).toEqual([
      { role: 'user', content: 'Explain' },
      { role: 'assistant', content: 'One two three' },
      { role: 'user', content: 'Go on' },
    ]);
  });

  it('a stall names itself with the time waited, which the waiting answer shows as it grows', async () => {
    await setup({ provider: 'ollama' });
    render(ChatPanel);
    vi.useFakeTimers({ toFake: ['setInterval', 'Date'] });
    try {
      await ask('Slow?');
      vi.advanceTimersByTime(2000);
      await tick();
      expect(lastAnswer().querySelector('.ki-waited')).toBeNull();
      vi.advanceTimersByTime(3000);
      await tick();
      expect(lastAnswer().querySelector('.ki-waited')?.textContent?.trim()).toBe('no answer for 5 s');
      script.push({ type: 'token', text: 'Partly' });
      await waitFor(() => expect(lastAnswer().querySelector('.ki-md')?.textContent?.trim()).toBe('Partly'));
      expect(lastAnswer().querySelector('.ki-waited')).toBeNull();
      vi.advanceTimersByTime(4000);
      await tick();
      expect(lastAnswer().querySelector('.ki-waited')?.textContent?.trim()).toBe('no answer for 4 s');
      vi.advanceTimersByTime(3000);
      script.push({ type: 'error', code: 'stalled', message: 'no answer for 7 s' });
      await waitFor(() => expect(lastAnswer().querySelector('.ki-error-text')?.textContent?.trim()).toBe('No answer from the AI provider for 7 s.'));
      expect(lastAnswer().querySelector('.ki-md')?.textContent?.trim()).toBe('Partly');
    } finally {
      vi.useRealTimers();
    }
  });

  it('marks a tool call the program refused, with its reason', async () => {
    await setup({ provider: 'anthropic' });
    render(ChatPanel);
    await ask('Host?');
    script.push(
      { type: 'tool', name: 'read_note', detail: 'Inbox.md' },
      { type: 'tool', name: 'read_note', detail: '/etc/hostname' },
      { type: 'tool_refused', name: 'read_note', detail: '/etc/hostname', reason: 'Ungültiger Pfad: path leaves the vault' },
      { type: 'done', text: 'I may not.' },
    );
    await waitFor(() => expect(lastAnswer().textContent).toContain('I may not.'));
    const tools = [...lastAnswer().querySelectorAll('.ki-agent-tool')];
    expect(tools.map((t) => [t.textContent!.trim(), t.classList.contains('refused'), t.getAttribute('title')])).toEqual([
      ['reads Inbox.md', false, null],
      ['reads /etc/hostname ✗ refused', true, 'Not carried out: Ungültiger Pfad: path leaves the vault'],
    ]);
  });

  // Only the command-line agent edits notes; the others say what they do.
  it.each([
    ['claude-code', 'Read-only — turn on the pencil to let the AI edit notes', true],
    ['anthropic', 'Read-only — this model reads your notes but cannot change them. Only Claude Code can edit notes.', false],
    ['local-ai', 'Read-only — this model reads your notes but cannot change them. Only Claude Code can edit notes.', false],
    ['openai', 'Read-only — this model does not see your notes. Only Claude Code can edit notes.', false],
    ['ollama', 'Read-only — this model does not see your notes. Only Claude Code can edit notes.', false],
  ])('the pencil with %s reads %j', async (provider, title, switches) => {
    await setup({ provider });
    render(ChatPanel);
    const pencil = document.querySelector('.ki-pencil') as HTMLButtonElement;
    expect(pencil.getAttribute('title')).toBe(title);
    await fireEvent.click(pencil);
    expect(pencil.getAttribute('aria-pressed')).toBe(switches ? 'true' : null);
    if (switches) expect(pencil.getAttribute('title')).toBe('Editing allowed — the AI may change these notes');
  });

  it.each([
    ['claude-code, pencil on', 'claude-code', {}, { pencil: true }, { allowEdit: true, webSearch: false, thinking: false }],
    ['claude-code, pencil off', 'claude-code', {}, {}, { allowEdit: false, webSearch: false, thinking: false }],
    ['claude-code, always allowed', 'claude-code', { alwaysAllowEdit: true }, {}, { allowEdit: true, webSearch: false, thinking: false }],
    [
      'anthropic, the inert pencil pressed',
      'anthropic',
      { localWebSearch: true },
      { pencil: true },
      { allowEdit: false, webSearch: false, thinking: false },
    ],
    [
      'local-ai with web search and thinking',
      'local-ai',
      { localWebSearch: true },
      { think: true },
      { allowEdit: false, webSearch: true, thinking: true },
    ],
    ['local-ai without', 'local-ai', {}, {}, { allowEdit: false, webSearch: false, thinking: false }],
  ])('the request flags with %s', async (_, provider, settings, clicks: { pencil?: boolean; think?: boolean }, flags) => {
    await setup({ provider, ...settings });
    render(ChatPanel);
    if (clicks.pencil) await fireEvent.click(document.querySelector('.ki-pencil') as HTMLElement);
    if (clicks.think) await fireEvent.click(screen.getByRole('button', { name: /Think/ }));
    await ask('Flags?');
    expect(fake.callsOf('ki_agent_message')[0]).toMatchObject(flags);
  });

  it('a plain chat sends the thinking flag off and no agent flags', async () => {
    await setup({ provider: 'ollama', alwaysAllowEdit: true, localWebSearch: true });
    render(ChatPanel);
    await ask('Plain?');
    const [args] = fake.callsOf('ki_send_message');
    expect(args.thinking).toBe(false);
    expect('allowEdit' in args || 'webSearch' in args).toBe(false);
  });
});

describe('ChatPanel with text of a private note', () => {
  const refusal = { type: 'error', code: 'privacy_blocked', message: 'the conversation holds text of a private note' };

  it('marks the conversation when a tool read private text, sends and stores the mark, and offers a new conversation when a cloud model refuses', async () => {
    await setup({ provider: 'local-ai' });
    const onTurnsPersist = vi.fn();
    const onNewConversation = vi.fn();
    render(ChatPanel, { standalone: true, resetKey: 'a', onTurnsPersist, onNewConversation });
    await ask('What did the doctor say?');
    expect(requests()[0].private).toBe(false);
    script.push(
      { type: 'tool', name: 'read_note', detail: 'Health/Doctor.md' },
      { type: 'private' },
      { type: 'token', text: 'SECRET' },
      { type: 'done', text: '' },
    );
    await screen.findByRole('button', { name: 'Copy' });
    expect(onTurnsPersist.mock.calls.at(-1)![4]).toBe(true);

    ki.provider = 'anthropic';
    await settingsStore.refresh();
    await ask('And then?');
    expect(requests()[1]).toMatchObject({ provider: 'anthropic', private: true });
    script.push(refusal);
    await waitFor(() => expect(lastAnswer().textContent).toContain('This conversation holds text from a private note'));
    // Only a conversation refused for its own text is offered a new one.
    await fireEvent.click(screen.getByRole('button', { name: 'New chat' }));
    expect(onNewConversation).toHaveBeenCalledTimes(1);
  });

  it('keeps the mark of a stored chat, and a new conversation in the drawer starts unmarked', async () => {
    await setup({ provider: 'anthropic' });
    render(ChatPanel, {
      resetKey: 'a',
      seedPrivate: true,
      seedTurns: [
        { role: 'user', content: 'Doctor?' },
        { role: 'assistant', content: 'SECRET' },
      ],
    });
    await ask('More?');
    expect(requests()[0].private).toBe(true);
    script.push(refusal);
    const offer = await screen.findByRole('button', { name: 'New chat' });
    await fireEvent.click(offer);
    expect(answers()).toHaveLength(0);
    await ask('Weather?');
    expect(requests()[1]).toMatchObject({ private: false, messages: [{ role: 'user', content: 'Weather?' }] });
  });

  it('a note refused for itself is no reason for a new conversation', async () => {
    await setup({ provider: 'anthropic' });
    render(ChatPanel, { notePath: 'Tagebuch.md' });
    await ask('Summarise');
    script.push({ type: 'error', code: 'privacy_blocked', message: 'note is marked ki-scan: false' });
    await waitFor(() => expect(lastAnswer().textContent).toContain('This note is marked ki-scan: false'));
    expect(screen.queryByRole('button', { name: 'New chat' })).toBeNull();
  });

  it.each([
    ['a private document', '/v/Health/Befund.txt', true, true],
    ['an open document', '/home/u/Plan.txt', false, false],
    ['a document that cannot be judged', '/v/x.txt', 'fails', true],
  ])('%s attached and sent marks the conversation: %s', async (_, path, answer, marked) => {
    await setup({ provider: 'local-ai' });
    fake.onShell('dialog:open', () => path).on('read_document_text', () => ({ name: 'x.txt', text: 'SECRET', truncated: false }));
    fake.on('ki_attachment_private', () => {
      if (answer === 'fails') throw new CommandError('no');
      return answer;
    });
    render(ChatPanel);
    await fireEvent.click(screen.getByRole('button', { name: 'Attach' }));
    await waitFor(() => expect(document.querySelector('.ki-attach-chip')).toBeTruthy());
    // The message that carries the text carries the mark already.
    await ask('Summarise');
    expect(requests()[0].private).toBe(marked);
    script.push({ type: 'done', text: 'Summary' });
    await screen.findByRole('button', { name: 'Copy' });
    await ask('More');
    expect(requests()[1].private).toBe(marked);
  });
});
