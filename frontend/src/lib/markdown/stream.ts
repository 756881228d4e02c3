// A Markdown text that grows while it streams in, drawn into one element.
// Every finished top-level block is rendered once and appended; only the
// last, unfinished block is drawn again, and never more often than its own
// cost allows. So the work for one more piece does not grow with the text
// before it, and a long block that is still coming costs at most a share of
// the page's time.

import { finishedBlocksEnd, renderFinishedBlocks, renderPart, type RenderEnv, type RenderOptions } from './render';

// The unfinished block is drawn again at most once per this many times the
// last drawing took, and at most once a frame.
const DRAW_SHARE = 4;
const FRAME_MS = 16;
// The most text one turn of the page renders when it catches up (a block
// longer than this is rendered whole).
const STRETCH = 16_000;
// Parts committed while catching up are drawn once they come near the view
// (within this margin), and the rest one at a time this often.
const NEAR_VIEW = '1500px 0px';
const LATER_MS = 40;
// Characters a line of the view holds, about, for a stand-in's height.
const LINE_CHARS = 80;

type References = NonNullable<RenderEnv['references']>;

interface Part {
  element: HTMLElement;
  // Its text, and how many references were known when it was drawn: a
  // reference defined further on makes a drawn part out of date.
  source: string;
  known: number;
  // Not drawn yet (or to be drawn again): its text and the references to draw it with.
  later?: { source: string; references: References };
}

// Finished blocks drawn: the text they take, their HTML, and the code blocks
// drawn plain while their colours are still coming.
interface Rendered {
  cut: number;
  html: string;
  uncoloured: Set<string>;
}

const codeKey = (info: string, code: string) => `${info}\u0000${code}`;

// `highlightCode` of the options may answer 'pending': plain for now, with
// colours to come (`recolour` draws those blocks again once they are known).
export type StreamedOptions = Omit<RenderOptions, 'highlightCode'> & {
  highlightCode?: (info: string, code: string) => { html: string; className: string } | null | 'pending';
};

export class StreamedMarkdown {
  private raw = '';
  // The text with line ends as line feeds, and where its unfinished part begins.
  private text = '';
  private openAt = 0;
  // A carriage return at the end of the last piece, waiting for its line feed.
  private heldCr = false;
  private finished = false;
  private parts: Part[] = [];
  // The parts that wait for the colours of a code block, by block.
  private waiting = new Map<string, Set<Part>>();
  private readonly tail: HTMLElement;
  private references: References = {};
  private nextDraw = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // Parts not drawn yet, by element, and what draws them near the view; a
  // page without intersection observers draws every part at once.
  private later = new Map<Element, Part>();
  private readonly nearView: IntersectionObserver | null;
  private laterTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly root: HTMLElement,
    private readonly options: StreamedOptions = {},
  ) {
    this.tail = root.ownerDocument.createElement('div');
    root.append(this.tail);
    const Observer = root.ownerDocument.defaultView?.IntersectionObserver;
    this.nearView = Observer
      ? new Observer(
          (entries) => {
            for (const entry of entries) if (entry.isIntersecting) this.drawLater(entry.target);
          },
          { rootMargin: NEAR_VIEW },
        )
      : null;
  }

  // The whole text so far, as it was given.
  get source(): string {
    return this.raw;
  }

  // Adds a piece; the unfinished block is drawn when its turn comes.
  append(piece: string): void {
    if (piece === '') return;
    this.raw += piece;
    let text = (this.heldCr ? '\r' : '') + piece;
    this.heldCr = text.endsWith('\r');
    if (this.heldCr) text = text.slice(0, -1);
    this.text += text.replace(/\r\n?/g, '\n');
    this.schedule();
  }

  // The text is complete: what is left is drawn once, coloured (now, or
  // over the next turns of the page when much is left).
  finish(): void {
    if (this.heldCr) this.text += '\n';
    this.heldCr = false;
    this.finished = true;
    this.cancelTimer();
    this.draw();
  }

  // Draws `text` whole in place of what was shown.
  reset(text: string, finished: boolean): void {
    this.cancelTimer();
    this.cancelLater();
    for (const part of this.parts) part.element.remove();
    this.parts = [];
    this.later.clear();
    this.waiting.clear();
    this.references = {};
    this.raw = '';
    this.text = '';
    this.openAt = 0;
    this.heldCr = false;
    this.finished = false;
    this.tail.replaceChildren();
    this.root.removeAttribute('data-drawn');
    this.append(text);
    if (finished) this.finish();
    else this.draw();
  }

  // The colours of a code block have arrived: only the blocks drawn plain
  // are drawn again, each in its place, the rest of their parts untouched.
  recolour(info: string, code: string): void {
    const key = codeKey(info, code);
    const waiting = this.waiting.get(key);
    const coloured = this.options.highlightCode?.(info, code);
    if (!waiting || !coloured || coloured === 'pending') return;
    this.waiting.delete(key);
    const className = `${this.options.classPrefix ?? 'md'}-code ${coloured.className}`;
    for (const part of waiting) {
      for (const pre of part.element.querySelectorAll('pre[data-lang]')) {
        const element = pre.firstElementChild;
        if (pre.getAttribute('data-lang') !== info || !element || element.textContent !== code) continue;
        pre.className = className;
        element.innerHTML = coloured.html;
      }
    }
  }

  dispose(): void {
    this.cancelTimer();
    this.cancelLater();
  }

  private schedule(delay = Math.max(0, this.nextDraw - performance.now())): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.draw();
    }, delay);
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private cancelLater(): void {
    this.nearView?.disconnect();
    if (this.laterTimer !== null) clearTimeout(this.laterTimer);
    this.laterTimer = null;
  }

  // Draws a part that waited, in place of its stand-in.
  private drawLater(element: Element): void {
    const part = this.later.get(element);
    if (!part?.later) return;
    this.later.delete(element);
    this.nearView?.unobserve(element);
    const { source, references } = part.later;
    part.later = undefined;
    const seen = { ...references };
    const rendered = this.renderFinished(source, false, seen);
    part.known = Object.keys(seen).length;
    part.element.style.removeProperty('height');
    part.element.innerHTML = rendered.html;
    this.waitForColours(part, rendered);
  }

  // Once the text is drawn up to its end, the parts still waiting are drawn
  // one a turn, the last first (where the reader is).
  private drawLaterSoon(): void {
    if (this.laterTimer !== null || this.later.size === 0) return;
    this.laterTimer = setTimeout(() => {
      this.laterTimer = null;
      const last = [...this.later.keys()].pop();
      if (last) this.drawLater(last);
      this.drawLaterSoon();
    }, LATER_MS);
  }

  // Moves the blocks that are finished into parts of their own, at most a
  // bounded stretch of text a turn, and draws the unfinished one again once
  // the parts have caught up with the text.
  private draw(): void {
    const started = performance.now();
    const left = this.text.length - this.openAt;
    // Behind the text: the rest comes in the next turns, the page answering in between.
    if (left > STRETCH && this.commitStretch()) {
      this.tail.replaceChildren();
      this.schedule(0);
      return;
    }
    const open = this.text.slice(this.openAt);
    if (this.finished) {
      this.tail.replaceChildren();
      if (open.trim() !== '') this.addPart(open, this.renderFinished(open, false));
      this.openAt = this.text.length;
      this.relink();
      this.root.setAttribute('data-drawn', 'whole');
      this.drawLaterSoon();
      return;
    }
    const finished = this.renderFinished(open, true);
    if (finished.cut > 0) {
      this.addPart(open.slice(0, finished.cut), finished);
      this.openAt += finished.cut;
    }
    const unfinished = this.text.slice(this.openAt);
    this.tail.innerHTML = renderPart(unfinished, { references: { ...this.references }, options: this.plainOptions() });
    const took = performance.now() - started;
    this.nextDraw = performance.now() + Math.max(FRAME_MS, DRAW_SHARE * took);
    this.drawLaterSoon();
  }

  // Commits the finished blocks of the next stretch of text (a block longer
  // than a stretch is taken whole once it is finished); whether there were
  // any. Where the page can tell what is near the view, they are drawn when
  // they come near it: catching up costs only finding where blocks end.
  private commitStretch(): boolean {
    for (let size = STRETCH; ; size *= 2) {
      const stretch = this.text.slice(this.openAt, this.openAt + size);
      const all = this.openAt + size >= this.text.length;
      // The text's end closes its last block.
      const closed = all && this.finished;
      if (this.nearView) {
        const references = { ...this.references };
        const cut = closed ? stretch.length : finishedBlocksEnd(stretch, { references: this.references });
        if (cut === 0 && !all) continue;
        if (cut === 0) return false;
        this.addLater(stretch.slice(0, cut), references);
        this.openAt += cut;
        return true;
      }
      const finished = this.renderFinished(stretch, !closed);
      if (finished.cut === 0 && !all) continue;
      if (finished.cut === 0) return false;
      this.addPart(stretch.slice(0, finished.cut), finished);
      this.openAt += finished.cut;
      return true;
    }
  }

  private newPart(source: string): Part {
    const element = this.root.ownerDocument.createElement('div');
    element.className = `${this.options.classPrefix ?? 'md'}-part`;
    this.root.insertBefore(element, this.tail);
    const part: Part = { element, source, known: 0 };
    this.parts.push(part);
    return part;
  }

  // A part drawn now; its references are those of the text up to its end.
  private addPart(source: string, rendered: Rendered): void {
    const part = this.newPart(source);
    part.known = Object.keys(this.references).length;
    part.element.innerHTML = rendered.html;
    this.waitForColours(part, rendered);
  }

  // A stand-in about as tall as the part will be, until it is drawn.
  private addLater(source: string, references: References): void {
    const part = this.newPart(source);
    part.element.style.height = `${Math.ceil(source.length / LINE_CHARS) * 1.5}em`;
    this.drawLaterWith(part, references);
  }

  private drawLaterWith(part: Part, references: References): void {
    part.later = { source: part.source, references };
    this.later.set(part.element, part);
    this.nearView?.observe(part.element);
  }

  // The whole text is in: a reference may have been defined after a part
  // that uses it was drawn. Such parts are drawn again with every reference,
  // as the parts not drawn yet will be, near the view first and the rest one
  // a turn (what they show meanwhile is their text as it was drawn).
  private relink(): void {
    const all = Object.keys(this.references).length;
    for (const part of this.parts) {
      if (part.later) part.later.references = this.references;
      else if (part.known < all && part.source.includes('[')) this.drawLaterWith(part, this.references);
    }
  }

  private waitForColours(part: Part, rendered: Rendered): void {
    for (const key of rendered.uncoloured) {
      const set = this.waiting.get(key) ?? new Set<Part>();
      set.add(part);
      this.waiting.set(key, set);
    }
  }

  // The finished blocks of `text` drawn, with the code blocks among them
  // whose colours are still to come; with `open` false the whole text is
  // finished.
  private renderFinished(text: string, open: boolean, references = this.references): Rendered {
    const uncoloured = new Set<string>();
    const highlight = this.options.highlightCode;
    const options: RenderOptions = {
      ...this.options,
      highlightCode: highlight
        ? (info, code) => {
            const got = highlight(info, code);
            if (got === 'pending') uncoloured.add(codeKey(info, code));
            return got === 'pending' ? null : got;
          }
        : undefined,
    };
    const env = { references, options };
    if (!open) return { cut: text.length, html: renderPart(text, env), uncoloured };
    return { ...renderFinishedBlocks(text, env), uncoloured };
  }

  // Code still coming is shown plain: colouring it would be asked for anew
  // with every piece.
  private plainOptions(): RenderOptions {
    return { ...this.options, highlightCode: undefined };
  }
}
