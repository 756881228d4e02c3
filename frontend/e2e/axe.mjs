// The accessibility rules of axe-core run over what the window shows.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const source = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The rules' violations of impact "serious" or "critical" on the page as it
// is, each as "rule (impact): the first few nodes"; `skip` names rules left
// out (colour contrast is looked at by eye in the screenshots).
export async function seriousViolations(driver, { skip = ['color-contrast'] } = {}) {
  await driver.executeScript(`if (!window.axe) { ${source}\n }`);
  const found = await driver.executeAsyncScript(
    `const [skip, done] = arguments;
     const rules = Object.fromEntries(skip.map((id) => [id, { enabled: false }]));
     window.axe.run(document, { resultTypes: ['violations'], rules }).then(
       (r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 3).map((n) => n.target.join(' ')) }))),
       (e) => done([{ id: 'axe-failed', impact: 'critical', nodes: [String(e)] }]));`,
    skip,
  );
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${v.id} (${v.impact}): ${v.nodes.join(' | ')}`);
}
