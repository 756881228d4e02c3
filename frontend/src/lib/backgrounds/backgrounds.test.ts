// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../testing/fakeBridge';
import { backgroundUrl, createPhotoSearch, cssUrl, extensionOf, isImageExtension, toPhotoError, type SearchState } from '.';

describe('the extension rule', () => {
  it.each([
    ['/home/u/Photo.JPEG', 'jpg', true],
    ['/home/u/a.b/pic.Png', 'png', true],
    ['/home/u/x.webp', 'webp', true],
    ['/home/u/notes.txt', 'txt', false],
    ['/home/u/no-dot', '', false],
    ['/home/u.d/no-dot', '', false],
    ['/home/u/.jpg', 'jpg', true],
  ])('%s has %s', (path, ext, ok) => {
    expect(extensionOf(path)).toBe(ext);
    expect(isImageExtension(ext)).toBe(ok);
  });
});

describe('the picture address', () => {
  let fake: FakeBridge;
  beforeEach(() => (fake = new FakeBridge().install()));
  afterEach(() => fake.uninstall());

  it('is always one url("…") whatever the vault path holds', () => {
    const url = backgroundUrl(`/home/u/v") ;'x\\`, 'spalten', 'jpg', 3);
    expect(url).toBe('asset://localhost/home/u/v%22%29%20%3B%27x%5C/.nimbra/backgrounds/spalten.jpg?v=3');
    expect(cssUrl(url)).toBe(`url("${url}")`);
    expect(cssUrl(url).slice(5, -2)).toMatch(/^[A-Za-z0-9\-._~/%:?=]+$/);
    expect(cssUrl('')).toBe('none');
  });
});

describe('photo errors', () => {
  it.each([
    [
      { kind: 'rate_limit', message: 'Unsplash rate limit exceeded', retryAfter: 60 },
      { kind: 'rate_limit', message: 'Unsplash rate limit exceeded', retryAfter: 60 },
    ],
    [
      { kind: 'http', message: 'Unsplash returned HTTP 500' },
      { kind: 'http', message: 'Unsplash returned HTTP 500', retryAfter: undefined },
    ],
    ['no vault open', { kind: 'unknown', message: 'no vault open' }],
    [new Error('boom'), { kind: 'unknown', message: 'boom' }],
    [{ code: 'x' }, { kind: 'unknown', message: 'An unknown error occurred.' }],
  ])('%j reads as %j', (thrown, expected) => expect(toPhotoError(thrown)).toEqual(expected));
});

describe('search sequencing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function harness() {
    const pending: { query: string; resolve: (r: string[]) => void; reject: (e: unknown) => void }[] = [];
    const states: SearchState<string>[] = [];
    const search = createPhotoSearch<string>(
      (query) => new Promise((resolve, reject) => pending.push({ query, resolve, reject })),
      (s) => states.push(s),
    );
    return { pending, states, search, last: () => states[states.length - 1] };
  }

  it('sends one search 300 ms after the last change and nothing below 2 characters', async () => {
    const h = harness();
    h.search.setQuery('b');
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.pending).toHaveLength(0);
    h.search.setQuery('be');
    await vi.advanceTimersByTimeAsync(299);
    h.search.setQuery(' ber ');
    await vi.advanceTimersByTimeAsync(299);
    expect(h.pending).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pending.map((p) => p.query)).toEqual(['ber']);
    expect(h.last().running).toBe(true);
    h.pending[0].resolve(['a', 'b']);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.last()).toEqual({ running: false, results: ['a', 'b'], lastQuery: 'ber', error: null });
    h.search.setQuery('b');
    expect(h.last()).toEqual({ running: false, results: [], lastQuery: 'ber', error: null });
  });

  it('drops a slow answer once a newer search has started', async () => {
    const h = harness();
    h.search.setQuery('berge');
    await vi.advanceTimersByTimeAsync(300);
    h.search.setQuery('meer');
    await vi.advanceTimersByTimeAsync(300);
    h.pending[1].resolve(['wave']);
    await vi.advanceTimersByTimeAsync(0);
    h.pending[0].resolve(['peak']);
    h.pending[0].reject('late');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.last()).toEqual({ running: false, results: ['wave'], lastQuery: 'meer', error: null });
  });

  it('holds an error in place of the results', async () => {
    const h = harness();
    h.search.setQuery('berge');
    await vi.advanceTimersByTimeAsync(300);
    h.pending[0].reject({ kind: 'not_configured', message: 'Unsplash access key not configured' });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.last().error?.kind).toBe('not_configured');
    h.search.retry();
    expect(h.pending).toHaveLength(2);
    expect(h.last().error).toBeNull();
  });
});
