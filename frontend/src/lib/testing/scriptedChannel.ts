import { tick } from 'svelte';
import { vi } from 'vitest';
import type { FakeBridge } from './fakeBridge';

// A back end whose answers the test writes event by event on the channel of
// the last request it took.
export class ScriptedChannel {
  private channel = 0;
  private index = 0;
  constructor(private fake: FakeBridge) {}
  take(args: Record<string, unknown>) {
    this.channel = Number((args.onEvent as { __nbChannel: number }).__nbChannel);
    this.index = 0;
  }
  push(...events: object[]) {
    for (const e of events) this.fake.pushChannel(this.channel, this.index++, e);
  }
  // Pushes `events` with the page's timers held, then runs every timer they
  // set: what a stream would show a frame later stands in the document when
  // this resolves, so a test can assert that nothing came of them.
  async pushAndRunFrames(...events: object[]) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      this.push(...events);
      vi.runOnlyPendingTimers();
    } finally {
      vi.useRealTimers();
    }
    await tick();
  }
}
