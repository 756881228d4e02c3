// The colours of fenced code, by TextMate grammars. The page runs under a
// policy without WebAssembly evaluation, so the highlighter uses the
// JavaScript regular-expression engine and loads only the grammars below,
// each on first use. It has no part of the page's document: it runs in the
// page's code worker (codeTokens.worker.ts), and only where there is none
// on the page's own thread.

import type { HighlighterCore, LanguageRegistration, ThemeRegistration } from 'shiki/core';

type GrammarModule = { default: LanguageRegistration[] };

const grammars: Record<string, () => Promise<GrammarModule>> = {
  rust: () => import('shiki/langs/rust.mjs'),
  typescript: () => import('shiki/langs/typescript.mjs'),
  javascript: () => import('shiki/langs/javascript.mjs'),
  css: () => import('shiki/langs/css.mjs'),
  html: () => import('shiki/langs/html.mjs'),
  markdown: () => import('shiki/langs/markdown.mjs'),
  json: () => import('shiki/langs/json.mjs'),
  yaml: () => import('shiki/langs/yaml.mjs'),
  bash: () => import('shiki/langs/bash.mjs'),
  sql: () => import('shiki/langs/sql.mjs'),
  python: () => import('shiki/langs/python.mjs'),
  svelte: () => import('shiki/langs/svelte.mjs'),
};

const THEME_FOREGROUND = '#1f1f1c';
const TOKENIZE_TIME_LIMIT_MS = 5000;

const nimbraLight: ThemeRegistration = {
  name: 'nimbra-light',
  type: 'light',
  fg: THEME_FOREGROUND,
  bg: '#f3f1ee',
  colors: { 'editor.foreground': THEME_FOREGROUND, 'editor.background': '#f3f1ee' },
  settings: [
    { settings: { foreground: THEME_FOREGROUND, background: '#f3f1ee' } },
    { scope: ['comment', 'punctuation.definition.comment'], settings: { foreground: '#8a8a82', fontStyle: 'italic' } },
    {
      scope: [
        'keyword',
        'storage',
        'storage.type',
        'storage.modifier',
        'keyword.control',
        'keyword.operator.expression',
        'keyword.operator.new',
        'variable.language',
        'constant.language.boolean',
      ],
      settings: { foreground: '#8a4a6b' },
    },
    { scope: ['string', 'string.quoted', 'string.template', 'constant.other.symbol'], settings: { foreground: '#6a7a3e' } },
    {
      scope: ['constant.numeric', 'constant.language', 'constant.character', 'constant.other'],
      settings: { foreground: '#a85a3e' },
    },
    {
      scope: ['entity.name.function', 'support.function', 'meta.function-call.generic', 'variable.function'],
      settings: { foreground: '#4a6a8a' },
    },
    {
      scope: ['entity.name.type', 'entity.name.class', 'support.type', 'support.class', 'storage.type.class', 'entity.other.inherited-class'],
      settings: { foreground: '#5a7a8a' },
    },
    {
      scope: ['variable.other.property', 'support.type.property-name', 'entity.name.tag', 'meta.object-literal.key', 'entity.other.attribute-name'],
      settings: { foreground: '#2f5a6a' },
    },
    { scope: ['punctuation', 'meta.brace', 'meta.delimiter', 'keyword.operator'], settings: { foreground: '#555550' } },
  ],
};

/** One coloured stretch of a highlighted block, offsets relative to its text. */
export interface CodeToken {
  from: number;
  to: number;
  color: string;
  italic: boolean;
}

let highlighter: Promise<HighlighterCore> | null = null;
const loaded = new Map<string, Promise<void>>();

function getHighlighter(): Promise<HighlighterCore> {
  highlighter ??= Promise.all([import('shiki/core'), import('shiki/engine/javascript')]).then(([core, engine]) =>
    core.createHighlighterCore({
      themes: [nimbraLight],
      langs: [],
      engine: engine.createJavaScriptRegexEngine({ forgiving: true }),
    }),
  );
  return highlighter;
}

async function ensureLanguage(h: HighlighterCore, lang: string): Promise<void> {
  let done = loaded.get(lang);
  if (!done) {
    done = grammars[lang]().then((m) => h.loadLanguage(...m.default));
    loaded.set(lang, done);
  }
  await done;
}

/** Whether `lang` names one of the grammars. */
export function knownLanguage(lang: string): boolean {
  return Object.hasOwn(grammars, lang);
}

/** The coloured stretches of `code` in the grammar `lang` (a known one). */
export async function tokenizeCode(lang: string, code: string): Promise<CodeToken[]> {
  const h = await getHighlighter();
  await ensureLanguage(h, lang);
  // The first block of a language compiles its grammar's expressions on the
  // way; under the default time limit the rest of a line would stay one token.
  const lines = h.codeToTokensBase(code, { lang, theme: 'nimbra-light', tokenizeTimeLimit: TOKENIZE_TIME_LIMIT_MS });
  const tokens: CodeToken[] = [];
  for (const line of lines) {
    for (const t of line) {
      const color = t.color?.toLowerCase();
      if (!color || color === THEME_FOREGROUND) continue;
      tokens.push({ from: t.offset, to: t.offset + t.content.length, color, italic: ((t.fontStyle ?? 0) & 1) === 1 });
    }
  }
  return tokens;
}
