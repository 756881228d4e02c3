// The page's local storage lives in the application data directory and
// survives a restart of the program.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram } from './support.mjs';

test('local storage survives a restart', async () => {
  const value = `v-${process.pid}-${Date.now()}`;
  let driver = await startProgram();
  try {
    await driver.executeScript(`localStorage.setItem('restart-check', arguments[0]);`, value);
  } finally {
    await driver.quit();
  }
  driver = await startProgram();
  try {
    assert.equal(await driver.executeScript(`return localStorage.getItem('restart-check');`), value);
  } finally {
    await driver.quit();
  }
});
