// The language picker and the copy button at the end of a fenced block's
// first line.

import { EditorView, WidgetType } from '@codemirror/view';
import { copyText } from '../ui/clipboard';

export const PICKER_LANGUAGES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'rust', label: 'Rust' },
  { value: 'typescript', label: 'TypeScript' },
  { value: 'javascript', label: 'JavaScript' },
  { value: 'python', label: 'Python' },
  { value: 'css', label: 'CSS' },
  { value: 'html', label: 'HTML' },
  { value: 'markdown', label: 'Markdown' },
  { value: 'json', label: 'JSON' },
  { value: 'bash', label: 'Bash' },
  { value: 'sql', label: 'SQL' },
];

const COPIED_MS = 1500;

export class LanguagePickerWidget extends WidgetType {
  constructor(
    readonly language: string,
    readonly infoFrom: number,
    readonly labels: { label: string; plain: string },
  ) {
    super();
  }
  eq(o: LanguagePickerWidget): boolean {
    return (
      o.language === this.language && o.infoFrom === this.infoFrom && o.labels.label === this.labels.label && o.labels.plain === this.labels.plain
    );
  }
  toDOM(view: EditorView): HTMLElement {
    const picker = document.createElement('span');
    picker.className = 'cm-nb-lang-picker';
    picker.contentEditable = 'false';
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'cm-nb-lang-btn';
    const known = PICKER_LANGUAGES.find((l) => l.value === this.language);
    const shown = this.language === '' ? this.labels.plain : (known?.label ?? this.language);
    button.textContent = `${this.labels.label}: ${shown} ▾`;
    picker.append(button);

    let menu: HTMLElement | null = null;
    const close = () => {
      menu?.remove();
      menu = null;
      document.removeEventListener('mousedown', onOutside, true);
    };
    const onOutside = (e: MouseEvent) => {
      if (!picker.contains(e.target as Node)) close();
    };
    const pick = (value: string) => {
      close();
      const line = view.state.doc.lineAt(this.infoFrom);
      view.dispatch({ changes: { from: this.infoFrom, to: line.to, insert: value }, userEvent: 'input' });
      view.focus();
    };
    button.addEventListener('mousedown', (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (menu) return close();
      menu = document.createElement('div');
      menu.className = 'cm-nb-lang-menu';
      menu.setAttribute('role', 'menu');
      for (const item of [{ value: '', label: this.labels.plain }, ...PICKER_LANGUAGES]) {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = item.value === this.language ? 'cm-nb-lang-item active' : 'cm-nb-lang-item';
        b.setAttribute('role', 'menuitem');
        b.textContent = item.label;
        b.addEventListener('mousedown', (ev) => {
          ev.preventDefault();
          ev.stopPropagation();
          pick(item.value);
        });
        menu.append(b);
      }
      picker.append(menu);
      document.addEventListener('mousedown', onOutside, true);
    });
    return picker;
  }
  ignoreEvent(): boolean {
    return true;
  }
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// Two overlapping sheets, drawn in the current text colour: no font carries a
// copy glyph everywhere.
function copyIcon(): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', 'cm-nb-code-copy-icon');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '12');
  svg.setAttribute('height', '12');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  const sheet = document.createElementNS(SVG_NS, 'rect');
  for (const [k, v] of Object.entries({ x: '8', y: '8', width: '14', height: '14', rx: '2' })) sheet.setAttribute(k, v);
  const behind = document.createElementNS(SVG_NS, 'path');
  behind.setAttribute('d', 'M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2');
  svg.append(sheet, behind);
  return svg;
}

export class CopyButtonWidget extends WidgetType {
  constructor(
    readonly code: string,
    readonly labels: { copy: string; copied: string },
  ) {
    super();
  }
  eq(o: CopyButtonWidget): boolean {
    return o.code === this.code && o.labels.copy === this.labels.copy;
  }
  toDOM(): HTMLElement {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'cm-nb-code-copy';
    button.contentEditable = 'false';
    const icon = copyIcon();
    const label = document.createElement('span');
    label.className = 'cm-nb-code-copy-label';
    label.textContent = this.labels.copy;
    button.append(icon, label);
    let timer: ReturnType<typeof setTimeout> | undefined;
    button.addEventListener('mousedown', (e) => {
      e.preventDefault();
      e.stopPropagation();
      void copyText(this.code).then((ok) => {
        if (!ok) return;
        label.textContent = this.labels.copied;
        button.classList.add('copied');
        clearTimeout(timer);
        timer = setTimeout(() => {
          label.textContent = this.labels.copy;
          button.classList.remove('copied');
        }, COPIED_MS);
      });
    });
    return button;
  }
  ignoreEvent(): boolean {
    return true;
  }
}
