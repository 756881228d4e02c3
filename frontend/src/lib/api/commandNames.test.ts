// @vitest-environment jsdom
// Every command the page can send is one the back end's table answers: a name
// that drifts on either side otherwise shows up only as "unknown command" at
// run time.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { FakeBridge } from '../testing/fakeBridge';
import { api, kiClient } from './index';

const backendSources = import.meta.glob<string>('../../../../src/**/*.cpp', { query: '?raw', import: 'default', eager: true });

// The names registered with `add(...)` or `add_deferred(...)` in the back end.
function backendNames(): Set<string> {
  const names = new Set<string>();
  for (const text of Object.values(backendSources)) for (const m of text.matchAll(/\b(?:add|add_deferred)\(\s*"([a-z][a-z0-9_]*)"/g)) names.add(m[1]);
  return names;
}

let fake: FakeBridge;
beforeEach(() => {
  fake = new FakeBridge({}).install();
});
afterEach(() => fake.uninstall());

it('sends only commands that the back end registers', async () => {
  for (const method of [...Object.values(api), ...Object.values(kiClient)] as ((...a: unknown[]) => Promise<unknown>)[])
    await method('x', 'y', 'z', 'w').catch(() => {});
  const sent = new Set(fake.calls.map((c) => c.cmd));
  expect(sent.size).toBeGreaterThan(100);
  expect([...sent].filter((name) => !backendNames().has(name))).toEqual([]);
});
