import { describe, expect, it } from 'vitest';
import { Bridge } from './bridge';
import type { Json } from './json';

// A transport that answers every call with a fixed envelope and records what was sent.
function bridgeAnswering(envelope: string) {
  const sent: string[] = [];
  const bridge = new Bridge(() => ({
    postMessage: async (text: string) => {
      sent.push(text);
      return envelope;
    },
  }));
  return { bridge, sent };
}

describe('bridge', () => {
  it('resolves an ok envelope with its exact value and sends exact arguments', async () => {
    const { bridge, sent } = bridgeAnswering('{"ok":true,"value":{"hash":18446744073709551615}}');
    const value = await bridge.invoke('read_file_with_hash', { expectedHash: 3244421341483603138n });
    expect(value).toEqual({ hash: 18446744073709551615n });
    expect(sent).toEqual(['{"kind":"invoke","cmd":"read_file_with_hash","args":{"expectedHash":3244421341483603138}}']);
  });

  it('rejects with the error value of an error envelope', async () => {
    const { bridge } = bridgeAnswering('{"ok":false,"error":"Command nope_nope not found"}');
    await expect(bridge.invoke('nope_nope')).rejects.toBe('Command nope_nope not found');
  });

  // What the shell does with a large reply (src/app/reply_parts.hpp): a head
  // naming the array that further parts continue.
  function bridgeInParts(head: string, parts: Record<number, string>) {
    const sent: Json[] = [];
    const bridge = new Bridge(() => ({
      postMessage: async (text: string) => {
        const message = JSON.parse(text);
        sent.push(message);
        return message.kind === 'part' ? (parts[message.index] ?? '{"ok":false,"error":"the reply\'s part is gone"}') : head;
      },
    }));
    return { bridge, sent };
  }

  it('joins a reply in parts into the value, asking for each part in order', async () => {
    const head = '{"parts":{"id":4,"count":2,"path":["value","entries"]},"ok":true,"value":{"path":"","entries":[{"path":"a"}]}}';
    const { bridge, sent } = bridgeInParts(head, {
      1: '{"ok":true,"value":[{"path":"b","hash":18446744073709551615}]}',
      2: '{"ok":true,"value":[{"path":"c"},{"path":"d"}]}',
    });
    await expect(bridge.invoke('list_tree')).resolves.toEqual({
      path: '',
      entries: [{ path: 'a' }, { path: 'b', hash: 18446744073709551615n }, { path: 'c' }, { path: 'd' }],
    });
    expect(sent.slice(1)).toEqual([
      { kind: 'part', id: 4, index: 1 },
      { kind: 'part', id: 4, index: 2 },
    ]);
  });

  it('asks for the next part of a reply only once the part before has come', async () => {
    const head = '{"parts":{"id":7,"count":3,"path":["value"]},"ok":true,"value":[0]}';
    let inFlight = 0;
    let most = 0;
    const bridge = new Bridge(() => ({
      postMessage: async (text: string) => {
        const message = JSON.parse(text);
        if (message.kind !== 'part') return head;
        most = Math.max(most, ++inFlight);
        await new Promise((r) => setTimeout(r, 5));
        inFlight--;
        return `{"ok":true,"value":[${message.index}]}`;
      },
    }));
    await expect(bridge.invoke('list_tree')).resolves.toEqual([0, 1, 2, 3]);
    expect(most).toBe(1);
  });

  it('rejects a reply in parts whose part is gone or whose head names no array', async () => {
    const gone = bridgeInParts('{"parts":{"id":4,"count":2,"path":["value"]},"ok":true,"value":[1]}', { 1: '{"ok":true,"value":[2]}' });
    await expect(gone.bridge.invoke('tasks_for_today')).rejects.toBe("the reply's part is gone");
    const noArray = bridgeInParts('{"parts":{"id":4,"count":1,"path":["value","x"]},"ok":true,"value":{"x":1}}', {});
    await expect(noArray.bridge.invoke('list_tree')).rejects.toBe('malformed reply from the shell');
  });

  it('delivers events to listeners until they unlisten', () => {
    const { bridge } = bridgeAnswering('{"ok":true,"value":null}');
    const got: Json[] = [];
    const unlisten = bridge.listen('vault:files-changed', (p) => got.push(p));
    bridge.receive('{"kind":"event","event":"vault:files-changed","payload":[{"hash":9223372036854775809}]}');
    unlisten();
    bridge.receive('{"kind":"event","event":"vault:files-changed","payload":[]}');
    expect(got).toEqual([[{ hash: 9223372036854775809n }]]);
  });

  it('hands channel messages on in index order and closes at the end marker', () => {
    const { bridge } = bridgeAnswering('{"ok":true,"value":null}');
    const got: Json[] = [];
    const ch = bridge.channel((m) => got.push(m));
    const push = (body: string) => bridge.receive(`{"kind":"channel","load":"${ch.load}","id":${ch.id},${body}}`);
    push('"index":2,"message":"c"');
    push('"end":3');
    push('"index":0,"message":"a"');
    expect(got).toEqual(['a']);
    push('"index":1,"message":"b"');
    expect(got).toEqual(['a', 'b', 'c']);
    push('"index":3,"message":"late"');
    expect(got).toEqual(['a', 'b', 'c']);
  });

  it('drops channel messages of an earlier page load that reuse the id', () => {
    const { bridge } = bridgeAnswering('{"ok":true,"value":null}');
    const got: Json[] = [];
    const ch = bridge.channel((m) => got.push(m));
    expect(JSON.parse(JSON.stringify({ ch }))).toEqual({ ch: { __nbChannel: ch.id, load: bridge.load } });
    // What a stream started by the page before a reload sends: same id, another load, or none.
    bridge.receive(`{"kind":"channel","load":"0123","id":${ch.id},"index":0,"message":"old"}`);
    bridge.receive(`{"kind":"channel","id":${ch.id},"index":0,"message":"old"}`);
    bridge.receive(`{"kind":"channel","load":"${bridge.load}","id":${ch.id},"index":0,"message":"new"}`);
    expect(got).toEqual(['new']);
    expect(new Bridge(() => undefined).load).not.toBe(bridge.load);
  });

  it('lets the window close when nothing intercepts the close request', async () => {
    const { bridge, sent } = bridgeAnswering('{"ok":true,"value":null}');
    bridge.receive('{"kind":"event","event":"window:close-requested","payload":null}');
    await Promise.resolve();
    expect(sent).toEqual(['{"kind":"shell","op":"window:destroy","args":{}}']);
  });

  it('turns absolute paths into asset URLs with every component escaped', () => {
    const { bridge } = bridgeAnswering('{"ok":true,"value":null}');
    expect(bridge.assetUrl('/home/u/My Vault/.nimbra/backgrounds/a#1.png')).toBe('asset://localhost/home/u/My%20Vault/.nimbra/backgrounds/a%231.png');
    // Nothing that ends a CSS url("…") or a declaration stays as it is.
    expect(bridge.assetUrl(`/home/u/v") ;'(x)!*\\/a.png`)).toBe('asset://localhost/home/u/v%22%29%20%3B%27%28x%29%21%2A%5C/a.png');
  });
});
