// The small widgets of the live preview. Each compares equal by its data so
// an unchanged widget keeps its DOM when the decorations are rebuilt.

import { EditorView, WidgetType } from '@codemirror/view';
import type { PreviewOptions } from './previewOptions';

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

export class WikilinkWidget extends WidgetType {
  constructor(
    readonly target: string,
    readonly display: string,
    readonly resolved: boolean,
    readonly opts: PreviewOptions,
  ) {
    super();
  }
  eq(o: WikilinkWidget): boolean {
    return o.target === this.target && o.display === this.display && o.resolved === this.resolved;
  }
  toDOM(): HTMLElement {
    const span = el('span', this.resolved ? 'cm-nb-wikilink' : 'cm-nb-wikilink cm-nb-wikilink-unresolved');
    span.setAttribute('role', 'link');
    span.dataset.target = this.target;
    span.append(el('span', 'cm-nb-wikilink-icon', this.resolved ? '↗' : '?'), document.createTextNode(this.display));
    span.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      this.opts.onWikilinkClick?.(this.target);
    });
    return span;
  }
  ignoreEvent(): boolean {
    return true;
  }
}

export class ImageWidget extends WidgetType {
  constructor(
    readonly alt: string,
    readonly url: string,
    readonly opts: PreviewOptions,
  ) {
    super();
  }
  eq(o: ImageWidget): boolean {
    return o.alt === this.alt && o.url === this.url;
  }
  toDOM(view: EditorView): HTMLElement {
    const labels = this.opts.imageLabels;
    const wrap = el('span', 'cm-nb-image-wrap');
    wrap.contentEditable = 'false';
    // A remote image is never fetched; its chip tells where it lives.
    if (/^https?:\/\//i.test(this.url)) wrap.title = this.url;
    else if (labels) wrap.title = labels.open;
    const src = this.opts.resolveImageSrc?.(this.url) ?? null;
    if (src) {
      const img = el('img', 'cm-nb-image-img');
      img.src = src;
      img.alt = this.alt;
      wrap.append(img);
    } else {
      const chip = el('span', 'cm-nb-image');
      const name = this.alt || this.url.split('/').filter(Boolean).pop() || this.url;
      if (labels) chip.setAttribute('aria-label', `${labels.chipAlt}: ${this.alt || this.url}`);
      chip.append(el('span', 'cm-nb-image-icon', '🖼'), el('span', 'cm-nb-image-name', name));
      wrap.append(chip);
    }
    const remove = el('button', 'cm-nb-image-remove', '✕');
    remove.type = 'button';
    if (labels) remove.title = labels.remove;
    remove.addEventListener('mousedown', (e) => {
      e.preventDefault();
      e.stopPropagation();
      const pos = view.posAtDOM(wrap);
      const range = imageRangeAt(view, pos);
      if (range) view.dispatch({ changes: { from: range.from, to: range.to }, userEvent: 'delete' });
      view.focus();
    });
    wrap.append(remove);
    wrap.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || e.target === remove) return;
      e.preventDefault();
      e.stopPropagation();
      this.opts.onImageOpen?.(this.url);
    });
    return wrap;
  }
  ignoreEvent(): boolean {
    return true;
  }
}

// The image construct that starts at a widget's position: "![alt](url)".
function imageRangeAt(view: EditorView, pos: number): { from: number; to: number } | null {
  const line = view.state.doc.lineAt(pos);
  const m = /^!\[[^\]]*\]\([^)]*\)/.exec(line.text.slice(pos - line.from));
  return m ? { from: pos, to: pos + m[0].length } : null;
}

export class RuleWidget extends WidgetType {
  eq(): boolean {
    return true;
  }
  toDOM(): HTMLElement {
    const span = el('span', 'cm-nb-hr');
    span.contentEditable = 'false';
    span.setAttribute('aria-hidden', 'true');
    return span;
  }
}

export class FrontMatterWidget extends WidgetType {
  constructor(
    readonly keys: readonly string[],
    readonly opts: PreviewOptions,
  ) {
    super();
  }
  eq(o: FrontMatterWidget): boolean {
    return o.keys.join('\n') === this.keys.join('\n');
  }
  toDOM(): HTMLElement {
    const block = el('div', 'cm-nb-frontmatter');
    block.contentEditable = 'false';
    const labels = this.opts.frontMatterLabels;
    if (labels) block.setAttribute('aria-label', labels.readOnly);
    const text = this.keys.length ? this.keys.join('  ·  ') : (labels?.properties ?? '');
    block.append(el('span', 'cm-nb-frontmatter-keys', text));
    return block;
  }
  ignoreEvent(): boolean {
    return true;
  }
}

export class OrderedMarkerWidget extends WidgetType {
  constructor(readonly marker: string) {
    super();
  }
  eq(o: OrderedMarkerWidget): boolean {
    return o.marker === this.marker;
  }
  toDOM(): HTMLElement {
    return el('span', 'cm-nb-ordered-marker', this.marker);
  }
}

export class CheckboxWidget extends WidgetType {
  constructor(
    readonly checked: boolean,
    readonly from: number,
    readonly to: number,
    readonly opts: PreviewOptions,
  ) {
    super();
  }
  eq(o: CheckboxWidget): boolean {
    return o.checked === this.checked && o.from === this.from && o.to === this.to;
  }
  toDOM(view: EditorView): HTMLElement {
    const span = el('span', 'cm-nb-checkbox');
    const input = el('input', 'cm-nb-checkbox-input');
    input.type = 'checkbox';
    input.checked = this.checked;
    const labels = this.opts.checkboxLabels;
    if (labels) input.setAttribute('aria-label', this.checked ? labels.completed : labels.open);
    input.addEventListener('mousedown', (e) => e.preventDefault());
    input.addEventListener('click', (e) => {
      e.preventDefault();
      view.dispatch({
        changes: { from: this.from, to: this.to, insert: this.checked ? '[ ]' : '[x]' },
        userEvent: 'input',
      });
    });
    span.append(input);
    return span;
  }
  ignoreEvent(): boolean {
    return true;
  }
}

export class DatePillWidget extends WidgetType {
  constructor(readonly date: string) {
    super();
  }
  eq(o: DatePillWidget): boolean {
    return o.date === this.date;
  }
  toDOM(): HTMLElement {
    const span = el('span', 'cm-nb-date-pill', `📅 ${this.date}`);
    span.dataset.date = this.date;
    return span;
  }
}

export class TodayPillWidget extends WidgetType {
  constructor(readonly label: string) {
    super();
  }
  eq(o: TodayPillWidget): boolean {
    return o.label === this.label;
  }
  toDOM(): HTMLElement {
    const span = el('span', 'cm-nb-today-pill', '☀️');
    if (this.label) span.setAttribute('aria-label', this.label);
    return span;
  }
}

export class TagPillWidget extends WidgetType {
  constructor(
    readonly tag: string,
    readonly icon: string | null,
  ) {
    super();
  }
  eq(o: TagPillWidget): boolean {
    return o.tag === this.tag && o.icon === this.icon;
  }
  toDOM(): HTMLElement {
    const span = el('span', 'cm-nb-tag-pill');
    span.dataset.tag = this.tag;
    if (this.icon) span.append(el('span', 'cm-nb-tag-emoji', this.icon), document.createTextNode(this.tag));
    else span.textContent = `#${this.tag}`;
    return span;
  }
}
