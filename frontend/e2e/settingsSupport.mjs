// Screenshots of what is showing, in the light and the dark theme.

import { shot } from './vaults.mjs';

// Resolves once the colours of the theme have settled: every running
// transition has ended (endless animations such as the caret's blink aside)
// and two frames were painted after it.
export const settled = (driver) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const ending = document.getAnimations().filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity);
    Promise.all(ending.map((a) => a.finished.catch(() => {})))
      .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);

// Shows the page in the dark or the light theme, its colours settled.
export async function setTheme(driver, dark) {
  await driver.executeScript(
    `if (arguments[0]) document.documentElement.setAttribute('data-theme', 'dark');
     else document.documentElement.removeAttribute('data-theme');`,
    dark,
  );
  await settled(driver);
  await new Promise((r) => setTimeout(r, 350));
}

export async function themeShots(driver, name) {
  for (const theme of ['light', 'dark']) {
    await setTheme(driver, theme === 'dark');
    await shot(driver, `${name}-${theme}`);
  }
  await setTheme(driver, false);
}
