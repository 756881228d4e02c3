import { describe, expect, it } from 'vitest';
import { connectionError, connectionMessage, parseRequestsPerDay, progressPercent, providerAfterUninstall, providerRows, sizeText } from './kiRules';

describe('the AI section rules', () => {
  it.each([
    [4_900_000_000, '4,9 GB'],
    [5_350_000_000, '5,4 GB'],
    [17_700_000_000, '17,7 GB'],
    [990_000_000, '1,0 GB'],
    [30_000_000, '0,0 GB'],
    [0, '0,0 GB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    ['500', 500],
    [' 12 ', 12],
    ['12.7', 12],
    ['-5', 0],
    ['abc', 0],
    ['', 0],
    ['0', 0],
    ['99999999999', 4294967295],
  ])('requests per day typed as %j store %d', (typed, stored) => {
    expect(parseRequestsPerDay(typed)).toBe(stored);
  });

  it.each([
    [true, true, ['claude-code', 'local-ai', 'anthropic', 'openai', 'apple-intelligence', 'ollama']],
    [false, true, ['local-ai', 'anthropic', 'openai', 'apple-intelligence', 'ollama']],
    [true, false, ['claude-code', 'anthropic', 'openai', 'apple-intelligence', 'ollama']],
    [false, false, ['anthropic', 'openai', 'apple-intelligence', 'ollama']],
  ])('engine found %s, local engine installed %s: rows %j', (cc, local, rows) => {
    expect(providerRows(cc, local)).toEqual(rows);
  });

  it('removing the local engine falls back to Claude Code when found, else Anthropic', () => {
    expect([providerAfterUninstall(true), providerAfterUninstall(false)]).toEqual(['claude-code', 'anthropic']);
  });

  it.each([
    [null, 4],
    [{ phase: 'engine', received: 5, total: 0 }, 4],
    [{ phase: 'model', received: 2_450_000_000, total: 4_900_000_000 }, 50],
    [{ phase: 'model', received: 6_000_000_000, total: 4_900_000_000 }, 100],
  ])('progress %j draws %d percent', (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent);
  });

  it('a refused check keeps its code and message; a known code reads the assistant text', () => {
    const dto = connectionError({ code: 'invalid_key', message: 'HTTP 401' });
    expect(dto).toEqual({ kind: 'error', code: 'invalid_key', message: 'HTTP 401' });
    expect(connectionMessage(dto)).toBe('The API key was rejected. Check it in Settings.');
    expect(connectionMessage(dto, true)).toBe('The API key was rejected. Check it in Settings.\nHTTP 401');
    const plain = connectionError('keyring locked');
    expect(plain).toEqual({ kind: 'error', code: '', message: 'keyring locked' });
    expect(connectionMessage(plain, true)).toBe('keyring locked');
    expect(connectionMessage({ kind: 'ok' })).toBe('');
  });
});
