// The editor component's own texts (the find and replace bar, the link
// list, what screen readers are told) in the page's language. "$" stands
// for the number the component fills in.

const KEYS: Record<string, string> = {
  Find: 'editor.search.find',
  Replace: 'editor.search.replace',
  next: 'editor.search.next',
  previous: 'editor.search.previous',
  all: 'editor.search.all',
  'match case': 'editor.search.matchCase',
  regexp: 'editor.search.regexp',
  'by word': 'editor.search.byWord',
  replace: 'editor.search.replaceOne',
  'replace all': 'editor.search.replaceAll',
  close: 'editor.search.close',
  'current match': 'editor.search.currentMatch',
  'on line': 'editor.search.onLine',
  'replaced match on line $': 'editor.search.replacedOnLine',
  'replaced $ matches': 'editor.search.replacedCount',
  'Go to line': 'editor.search.goToLine',
  go: 'editor.search.go',
  Completions: 'editor.completions',
  'Control character': 'editor.controlCharacter',
};

export function editorPhrases(translate: (key: string) => string): Record<string, string> {
  return Object.fromEntries(Object.entries(KEYS).map(([phrase, key]) => [phrase, translate(key)]));
}
