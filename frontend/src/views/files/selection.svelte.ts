// The rows picked in a list of files, by path. A click picks one row, Ctrl or
// Cmd adds or drops one, Shift picks the run from the anchor; a rubber band
// drawn over the list picks the rows it crosses.

import { clickSelection } from '../../lib/projects/explorer';

export interface Band {
  x0: number;
  y0: number;
  x: number;
  y: number;
}

const crosses = (r: DOMRect, b: Band) =>
  r.left < Math.max(b.x0, b.x) && r.right > Math.min(b.x0, b.x) && r.top < Math.max(b.y0, b.y) && r.bottom > Math.min(b.y0, b.y);

export class ListSelection {
  selected: Set<string> = $state(new Set());
  anchor: string | null = $state(null);
  // The band while it is drawn.
  band: Band | null = $state(null);

  // `order` is the list's paths as they stand.
  constructor(private readonly order: () => readonly string[]) {}

  has(path: string): boolean {
    return this.selected.has(path);
  }

  get size(): number {
    return this.selected.size;
  }

  // The given rows that are picked, in their order.
  picked<T extends { path: string }>(rows: readonly T[]): T[] {
    return rows.filter((r) => this.selected.has(r.path));
  }

  only(path: string) {
    this.selected = new Set([path]);
    this.anchor = path;
  }

  click(e: MouseEvent, path: string) {
    const r = clickSelection(this.order(), this.selected, this.anchor, path, { toggle: e.metaKey || e.ctrlKey, range: e.shiftKey });
    this.selected = r.selected;
    this.anchor = r.anchor;
  }

  // A right-click acts on the selection the row is part of, else on the row alone.
  context(path: string) {
    if (!this.selected.has(path)) this.only(path);
  }

  all() {
    this.selected = new Set(this.order());
  }

  // Nothing picked; a Shift-click still starts from the anchor.
  clear() {
    this.selected = new Set();
  }

  // A list with other rows: nothing picked and no anchor.
  reset() {
    this.selected = new Set();
    this.anchor = null;
  }

  drop(gone: ReadonlySet<string>) {
    this.selected = new Set([...this.selected].filter((p) => !gone.has(p)));
  }

  // Draws the band from a press on the list's free space over `rows` (each
  // carrying its path in data-path); with a modifier the band adds to what
  // was picked. The last row picked becomes the anchor.
  startBand(e: PointerEvent, rows: readonly HTMLElement[]) {
    const keep = e.ctrlKey || e.metaKey || e.shiftKey;
    const base = keep ? new Set(this.selected) : new Set<string>();
    this.selected = new Set(base);
    this.band = { x0: e.clientX, y0: e.clientY, x: e.clientX, y: e.clientY };
    const move = (m: PointerEvent) => {
      if (!this.band) return;
      const band = { ...this.band, x: m.clientX, y: m.clientY };
      this.band = band;
      const next = new Set(base);
      for (const row of rows) if (crosses(row.getBoundingClientRect(), band)) next.add(row.dataset.path!);
      this.selected = next;
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      this.band = null;
      const last = [...this.selected].pop();
      if (last) this.anchor = last;
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  }
}
