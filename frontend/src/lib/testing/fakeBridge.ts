// A stand-in for the shell, for page tests without the back end. It sits behind
// the real `Bridge`, so every call crosses the same JSON text boundary as in
// the window: arguments are serialised, replies parsed by the lossless parser.
//
// It keeps an in-memory vault whose content hashes all lie at 2^63 or above,
// so a page that rounds a hash through a double gets its writes refused as
// stale, as it would against the real back end.

import { Bridge } from '../bridge';
import { parse, stringify, type Json } from '../json';

type Args = { [key: string]: Json };
export type CommandHandler = (args: Args) => unknown | Promise<unknown>;

export interface RecordedCall {
  cmd: string;
  args: Args;
}

// Thrown inside a handler to reject the call with exactly this error value.
export class CommandError {
  constructor(readonly value: unknown) {}
}

const FNV_OFFSET = 0xcbf29ce484222325n;
const FNV_PRIME = 0x100000001b3n;
const MASK = (1n << 64n) - 1n;
const TOP_BIT = 1n << 63n;

// The fake's content hash: FNV-1a over the UTF-8 bytes with the top bit set.
export function fakeContentHash(content: string): bigint {
  let h = FNV_OFFSET;
  for (const byte of new TextEncoder().encode(content)) {
    h ^= BigInt(byte);
    h = (h * FNV_PRIME) & MASK;
  }
  return h | TOP_BIT;
}

export class FakeBridge {
  readonly bridge: Bridge;
  readonly calls: RecordedCall[] = [];
  readonly shellCalls: { op: string; args: Args }[] = [];
  readonly files = new Map<string, string>();
  private handlers = new Map<string, CommandHandler>();
  private shellHandlers = new Map<string, CommandHandler>();
  private previous: Bridge | undefined;

  constructor(files: Record<string, string> = {}) {
    for (const [path, content] of Object.entries(files)) this.files.set(path, content);
    this.bridge = new Bridge(() => ({ postMessage: (text: string) => this.answer(text) }));
    this.installVaultFiles();
  }

  // Makes the fake the page's bridge until `uninstall`.
  install(): this {
    this.previous = window.nbBridge;
    window.nbBridge = this.bridge;
    return this;
  }

  uninstall(): void {
    window.nbBridge = this.previous;
  }

  // Answers `cmd` with the handler's value; a thrown CommandError rejects.
  on(cmd: string, handler: CommandHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  onShell(op: string, handler: CommandHandler): this {
    this.shellHandlers.set(op, handler);
    return this;
  }

  // The calls of one command, in order.
  callsOf(cmd: string): Args[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  // Delivers a back-end event as the shell would.
  emit(event: string, payload: unknown = null): void {
    this.bridge.receive(stringify({ kind: 'event', event, payload }));
  }

  // Sends a message (or, with `end`, the end marker) on a channel passed to a
  // command; like the shell, it names the page load the channel belongs to.
  pushChannel(channelId: number, index: number, message: unknown): void {
    this.bridge.receive(stringify({ kind: 'channel', load: this.bridge.load, id: channelId, index, message }));
  }

  endChannel(channelId: number, end: number): void {
    this.bridge.receive(stringify({ kind: 'channel', load: this.bridge.load, id: channelId, end }));
  }

  hashOf(path: string): bigint | undefined {
    const content = this.files.get(path);
    return content === undefined ? undefined : fakeContentHash(content);
  }

  private async answer(text: string): Promise<string> {
    const msg = parse(text) as { kind: string; cmd?: string; op?: string; args: Args };
    const isShell = msg.kind === 'shell';
    const name = (isShell ? msg.op : msg.cmd) ?? '';
    if (isShell) this.shellCalls.push({ op: name, args: msg.args });
    else this.calls.push({ cmd: name, args: msg.args });
    const handler = (isShell ? this.shellHandlers : this.handlers).get(name);
    if (!handler) {
      const error = isShell ? `shell operation ${name} is not allowed` : `Command ${name} not found`;
      return stringify({ ok: false, error });
    }
    try {
      const value = await handler(msg.args);
      return stringify({ ok: true, value: value ?? null });
    } catch (e) {
      return stringify({ ok: false, error: e instanceof CommandError ? e.value : String(e) });
    }
  }

  private read(path: Json): string {
    const content = typeof path === 'string' ? this.files.get(path) : undefined;
    if (content === undefined) throw new CommandError(`reading ${String(path)}: No such file or directory`);
    return content;
  }

  // The note commands answer from the in-memory files with the back end's
  // rules: a write with an expected hash that differs from the file's answers
  // a stale result and changes nothing.
  private installVaultFiles(): void {
    this.on('read_file_content', ({ path }) => this.read(path));
    const withHash = ({ path }: Args) => {
      const content = this.read(path);
      return { content, contentHash: fakeContentHash(content) };
    };
    this.on('read_file_with_hash', withHash);
    this.on('read_file_content_peek', withHash);
    this.on('path_exists', ({ path }) => typeof path === 'string' && this.files.has(path));
    this.on('write_file_content', ({ path, content, expectedHash, mustExist }) => {
      const rel = String(path);
      const text = String(content);
      const current = this.files.get(rel);
      const guarded = expectedHash !== null && expectedHash !== undefined;
      if ((guarded || mustExist === true) && current === undefined) {
        return { path: rel, bytesWritten: 0, contentHash: 0, stale: { externalContent: '', externalHash: 0, missing: true } };
      }
      if (expectedHash !== null && expectedHash !== undefined && current !== undefined) {
        const disk = fakeContentHash(current);
        if (BigInt(expectedHash as number | bigint) !== disk) {
          return { path: rel, bytesWritten: 0, contentHash: disk, stale: { externalContent: current, externalHash: disk } };
        }
      }
      this.files.set(rel, text);
      this.emit('vault:files-changed', [{ path: rel, kind: 'upsert' }]);
      return { path: rel, bytesWritten: new TextEncoder().encode(text).length, contentHash: fakeContentHash(text) };
    });
  }
}
