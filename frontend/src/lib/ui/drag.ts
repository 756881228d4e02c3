// Drag and drop done with the pointer: reordering the rows of a list, and
// dropping records onto zones that components register while they are shown.
// A press becomes a drag only after the pointer has moved 5 pixels, so a
// click stays a click; after a real drag the click that follows the release
// is swallowed.

import { writable, type Readable } from 'svelte/store';

export const DRAG_THRESHOLD_PX = 5;

interface PressLike {
  button: number;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  clientX: number;
  clientY: number;
}

// Only a plain press of the main button starts a drag; a press with a
// modifier is a selection or a menu.
const startsDrag = (e: PressLike) => e.button === 0 && !e.ctrlKey && !e.altKey && !e.metaKey;

function swallowNextClick() {
  const swallow = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
  };
  window.addEventListener('click', swallow, { capture: true, once: true });
  // A release outside every element gives no click; do not eat a later one.
  setTimeout(() => window.removeEventListener('click', swallow, { capture: true }), 0);
}

export interface ReorderState {
  active: boolean;
  from: number;
  to: number;
}

export interface ListReorderOptions {
  axis: 'x' | 'y';
  getRowElements: () => HTMLElement[];
  onCommit: (from: number, to: number) => void;
}

// Reorders rows. The drop index is the first row whose midpoint lies after
// the pointer, or the number of rows; a consumer moving an element there
// counts a drop index after the start index one less.
export function listReorderDrag(options: ListReorderOptions) {
  const state = writable<ReorderState>({ active: false, from: -1, to: -1 });
  let stop: (() => void) | null = null;

  function cancel() {
    stop?.();
    stop = null;
    state.set({ active: false, from: -1, to: -1 });
  }

  function dropIndex(x: number, y: number): number {
    const rows = options.getRowElements();
    const at = options.axis === 'x' ? x : y;
    for (let i = 0; i < rows.length; i++) {
      const r = rows[i].getBoundingClientRect();
      const mid = options.axis === 'x' ? r.left + r.width / 2 : r.top + r.height / 2;
      if (mid > at) return i;
    }
    return rows.length;
  }

  function startDrag(e: MouseEvent, index: number): boolean {
    if (!startsDrag(e)) return false;
    cancel();
    const x0 = e.clientX;
    const y0 = e.clientY;
    let real = false;
    let to = index;
    const move = (m: MouseEvent) => {
      if (!real && Math.hypot(m.clientX - x0, m.clientY - y0) < DRAG_THRESHOLD_PX) return;
      real = true;
      to = dropIndex(m.clientX, m.clientY);
      state.set({ active: true, from: index, to });
    };
    const up = () => {
      const committed = real && to !== index;
      if (real) swallowNextClick();
      cancel();
      if (committed) options.onCommit(index, to);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    window.addEventListener('blur', cancel);
    stop = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      window.removeEventListener('blur', cancel);
    };
    return true;
  }

  return { state: { subscribe: state.subscribe } as Readable<ReorderState>, startDrag, cancel };
}

// The list with the element at `from` moved to the drop index `to` of a
// reorder drag (which counts the places before the element leaves its own).
export function moveToDropIndex<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to > from ? to - 1 : to, 0, item);
  return out;
}

export interface DropZone<P> {
  element: HTMLElement;
  payload: P;
}

export interface ZoneDragState<P, S> {
  active: boolean;
  x: number;
  y: number;
  source: S | null;
  over: P | null;
}

export interface DropZoneOptions<P, S> {
  threshold?: number;
  getDropZones: (source: S) => DropZone<P>[];
  onCommit: (payload: P, source: S) => void;
}

const inside = (r: DOMRect, x: number, y: number) => x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;

// The zone under the pointer: its box holds the point, and the topmost
// element there (when the browser reports one) lies inside it, so a zone
// covered by something else does not count.
export function zoneAt<P>(zones: DropZone<P>[], x: number, y: number): DropZone<P> | null {
  const top = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null;
  return zones.find((z) => inside(z.element.getBoundingClientRect(), x, y) && (!top || z.element.contains(top))) ?? null;
}

// Drags a record (the source) onto registered zones with pointer events.
export function dropZoneDrag<P, S>(options: DropZoneOptions<P, S>) {
  const threshold = options.threshold ?? DRAG_THRESHOLD_PX;
  const idle: ZoneDragState<P, S> = { active: false, x: 0, y: 0, source: null, over: null };
  const state = writable<ZoneDragState<P, S>>(idle);
  let stop: (() => void) | null = null;

  function cancel() {
    stop?.();
    stop = null;
    state.set(idle);
  }

  function startDrag(e: PointerEvent | PressLike, source: S): boolean {
    if (!startsDrag(e)) return false;
    cancel();
    const x0 = e.clientX;
    const y0 = e.clientY;
    let real = false;
    let over: DropZone<P> | null = null;
    const move = (m: PointerEvent) => {
      if (!real && Math.hypot(m.clientX - x0, m.clientY - y0) < threshold) return;
      real = true;
      over = zoneAt(options.getDropZones(source), m.clientX, m.clientY);
      state.set({ active: true, x: m.clientX, y: m.clientY, source, over: over?.payload ?? null });
    };
    const up = () => {
      const target = real ? over : null;
      if (real) swallowNextClick();
      cancel();
      if (target) options.onCommit(target.payload, source);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    window.addEventListener('blur', cancel);
    stop = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
      window.removeEventListener('blur', cancel);
    };
    return true;
  }

  return { state: { subscribe: state.subscribe } as Readable<ZoneDragState<P, S>>, startDrag, cancel };
}

// Zones registered by the components that show them, with the one commit
// handler their owner installs.
export function dropZoneRegistry<P, S>() {
  const zones = new Set<DropZone<P>>();
  let handler: ((payload: P, source: S) => void) | null = null;
  let offered: (payload: P, source: S) => boolean = () => true;
  const drag = dropZoneDrag<P, S>({
    getDropZones: (source) => [...zones].filter((z) => offered(z.payload, source)),
    onCommit: (payload, source) => handler?.(payload, source),
  });

  return {
    ...drag,
    register(element: HTMLElement, payload: P): () => void {
      const zone = { element, payload };
      zones.add(zone);
      return () => zones.delete(zone);
    },
    // Installs the commit handler; answers the function that removes it again.
    setHandler(next: (payload: P, source: S) => void): () => void {
      handler = next;
      return () => {
        if (handler === next) handler = null;
      };
    },
    // Which zones a source may be dropped on.
    setFilter(next: (payload: P, source: S) => boolean) {
      offered = next;
    },
    zones: () => [...zones],
  };
}

export type DropZoneRegistry<P, S> = ReturnType<typeof dropZoneRegistry<P, S>>;

// `use:dropZone={{ registry, payload }}`: registered while the element is shown.
export function dropZone<P, S>(element: HTMLElement, params: { registry: DropZoneRegistry<P, S>; payload: P }) {
  let unregister = params.registry.register(element, params.payload);
  return {
    update(next: { registry: DropZoneRegistry<P, S>; payload: P }) {
      unregister();
      unregister = next.registry.register(element, next.payload);
    },
    destroy: () => unregister(),
  };
}
