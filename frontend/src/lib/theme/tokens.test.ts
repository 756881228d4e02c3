// Every custom property the page's styles read is one they define, and every
// colour of the light set has its dark counterpart.
import { beforeAll, describe, expect, it } from 'vitest';
import { readSources, styleSourcePaths } from '../testing/sourceFiles';

let styles: Record<string, string>;
let tokens: string;
beforeAll(async () => {
  styles = await readSources(styleSourcePaths);
  tokens = styles['/src/styles/tokens.css'];
});

const defined = (css: string) => new Set([...css.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));

function block(css: string, selector: string): string {
  const start = css.indexOf(`${selector} {`);
  return css.slice(start, css.indexOf('}', start));
}

describe('design tokens', () => {
  it('defines every property the styles use', () => {
    const known = new Set<string>();
    for (const css of Object.values(styles)) for (const name of defined(css)) known.add(name);
    const missing: string[] = [];
    for (const [file, css] of Object.entries(styles)) {
      for (const m of css.matchAll(/var\((--[\w-]+)/g)) if (!known.has(m[1])) missing.push(`${file}: ${m[1]}`);
    }
    expect(missing).toEqual([]);
  });

  it('gives every theme-dependent colour a dark value', () => {
    const light = block(tokens, ':root');
    const dark = defined(block(tokens, ":root[data-theme='dark']"));
    const colours = [...light.matchAll(/(--[\w-]+):\s*(#|rgba)/g)].map((m) => m[1]);
    // These colours are the same in both themes.
    const shared = new Set(['--accent-ki']);
    expect(colours.filter((name) => !dark.has(name) && !shared.has(name))).toEqual([]);
    expect(defined(light).size).toBe(173);
  });
});
