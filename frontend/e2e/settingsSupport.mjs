// Screenshots of what is showing, in the light and the dark theme.

import { shot } from './vaults.mjs';

export async function themeShots(driver, name) {
  for (const theme of ['light', 'dark']) {
    await driver.executeScript(
      `if (arguments[0] === 'dark') document.documentElement.setAttribute('data-theme', 'dark');
       else document.documentElement.removeAttribute('data-theme');`,
      theme,
    );
    await new Promise((r) => setTimeout(r, 350));
    await shot(driver, `${name}-${theme}`);
  }
  await driver.executeScript("document.documentElement.removeAttribute('data-theme')");
}
