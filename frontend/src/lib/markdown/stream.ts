// A Markdown text that grows while it streams in, drawn into one element.
// Every finished top-level block is rendered once and appended; only the
// last, unfinished block is drawn again, and never more often than its own
// cost allows. So the work for one more piece does not grow with the text
// before it, and a long block that is still coming costs at most a share of
// the page's time.

import { lastBlockStart, renderPart, type RenderEnv, type RenderOptions } from './render';

// The unfinished block is drawn again at most once per this many times the
// last drawing took, and at most once a frame.
const DRAW_SHARE = 4;
const FRAME_MS = 16;

interface Part {
  source: string;
  element: HTMLElement;
  // Its code was drawn plain while its colours were still coming.
  uncoloured: boolean;
}

// `highlightCode` of the options may answer 'pending': plain for now, with
// colours to come (`recolour` draws the parts again).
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
  private parts: Part[] = [];
  private readonly tail: HTMLElement;
  private references: NonNullable<RenderEnv['references']> = {};
  private nextDraw = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly root: HTMLElement,
    private readonly options: StreamedOptions = {},
  ) {
    this.tail = root.ownerDocument.createElement('div');
    root.append(this.tail);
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

  // The text is complete: what is left is drawn once, coloured.
  finish(): void {
    this.cancelTimer();
    if (this.heldCr) this.text += '\n';
    this.heldCr = false;
    const rest = this.text.slice(this.openAt);
    this.openAt = this.text.length;
    this.tail.replaceChildren();
    if (rest.trim() !== '') this.addPart(rest);
  }

  // Draws `text` whole in place of what was shown.
  reset(text: string, finished: boolean): void {
    this.cancelTimer();
    for (const part of this.parts) part.element.remove();
    this.parts = [];
    this.references = {};
    this.raw = '';
    this.text = '';
    this.openAt = 0;
    this.heldCr = false;
    this.tail.replaceChildren();
    this.append(text);
    if (finished) this.finish();
    else this.draw();
  }

  // Colours have arrived: the parts drawn without them are drawn again.
  recolour(): void {
    for (const part of this.parts) {
      if (!part.uncoloured) continue;
      const next = this.renderFinished(part.source);
      part.element.innerHTML = next.html;
      part.uncoloured = next.uncoloured;
    }
  }

  dispose(): void {
    this.cancelTimer();
  }

  private schedule(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.draw();
    }, Math.max(0, this.nextDraw - performance.now()));
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  // Moves the blocks that are finished into parts of their own and draws the
  // unfinished one again.
  private draw(): void {
    const started = performance.now();
    const open = this.text.slice(this.openAt);
    const env: RenderEnv = { references: this.references };
    const cut = lastBlockStart(open, env);
    if (cut > 0) {
      this.addPart(open.slice(0, cut));
      this.openAt += cut;
    }
    const unfinished = this.text.slice(this.openAt);
    this.tail.innerHTML = renderPart(unfinished, { references: { ...this.references }, options: this.plainOptions() });
    const took = performance.now() - started;
    this.nextDraw = performance.now() + Math.max(FRAME_MS, DRAW_SHARE * took);
  }

  private addPart(source: string): void {
    const element = this.root.ownerDocument.createElement('div');
    const rendered = this.renderFinished(source);
    element.innerHTML = rendered.html;
    this.root.insertBefore(element, this.tail);
    this.parts.push({ source, element, uncoloured: rendered.uncoloured });
  }

  private renderFinished(source: string): { html: string; uncoloured: boolean } {
    let uncoloured = false;
    const highlight = this.options.highlightCode;
    const options: RenderOptions = {
      ...this.options,
      highlightCode: highlight
        ? (info, code) => {
            const got = highlight(info, code);
            if (got === 'pending') uncoloured = true;
            return got === 'pending' ? null : got;
          }
        : undefined,
    };
    const html = renderPart(source, { references: this.references, options });
    return { html, uncoloured };
  }

  // Code still coming is shown plain: colouring it would be asked for anew
  // with every piece.
  private plainOptions(): RenderOptions {
    return { ...this.options, highlightCode: undefined };
  }
}
