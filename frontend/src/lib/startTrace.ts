// Timings of the page's start for the window benchmark (bench/window_start.mjs).
// Kept only when the page runs under the automation driver
// (`navigator.webdriver`), so a user's page records nothing: the bridge calls
// with their wait and reply parse, the longest stretches the main thread was
// busy, and named marks (`performance.mark`) of the start's milestones. The
// benchmark reads them from `window.__nbStartTrace`.

export interface CallTiming {
  cmd: string;
  // Milliseconds since the page's time origin.
  start: number;
  // From the send to the reply's text, then the parse of that text.
  waitMs: number;
  parseMs: number;
  replyChars: number;
}

export interface Stretch {
  start: number;
  ms: number;
}

export interface StartTrace {
  calls: CallTiming[];
  // The longest gaps between two animation frames: the page drew nothing,
  // because its thread was busy or the engine was still drawing.
  busy: Stretch[];
  // The longest stretches in which the page's thread ran no task of ours:
  // the thread was busy (or not given the processor).
  held: Stretch[];
}

declare global {
  interface Window {
    __nbStartTrace?: StartTrace;
  }
}

const MAX_CALLS = 1000;
const MAX_BUSY = 20;
// The sampler runs this long after the page starts, then stops.
const SAMPLE_MS = 30000;
const BUSY_MIN_MS = 20;
// The period of the timer that finds the held stretches.
const TICK_MS = 5;

// Whether this page keeps timings at all.
export const tracing = typeof navigator !== 'undefined' && navigator.webdriver === true && typeof window !== 'undefined';
const trace: StartTrace | null = tracing ? { calls: [], busy: [], held: [] } : null;
const marked = new Set<string>();

// Sets the mark `name` the first time it is reached in this page load.
export function markOnce(name: string) {
  if (!tracing || marked.has(name)) return;
  marked.add(name);
  performance.mark(name);
}

// Keeps one bridge call's timing (under the driver only, the first 1000 calls).
export function recordCall(timing: CallTiming) {
  if (trace && trace.calls.length < MAX_CALLS) trace.calls.push(timing);
}

// Keeps a stretch among the longest of `list`.
function keepLongest(list: Stretch[], start: number, ms: number) {
  if (list.length === MAX_BUSY && list[list.length - 1].ms >= ms) return;
  list.push({ start, ms });
  list.sort((a, b) => b.ms - a.ms);
  if (list.length > MAX_BUSY) list.pop();
}

// Starts the samplers (this engine has no long-task entries). The gap
// between two animation frames is a stretch in which the page could not
// draw; a timer that runs late by more than its own period is a stretch in
// which the page's thread was held. Every stretch of more than 20 ms is kept.
export function startTrace() {
  if (!trace || window.__nbStartTrace) return;
  window.__nbStartTrace = trace;
  const end = performance.now() + SAMPLE_MS;
  let lastFrame = performance.now();
  const frame = (now: number) => {
    if (now - lastFrame >= BUSY_MIN_MS) keepLongest(trace.busy, lastFrame, now - lastFrame);
    lastFrame = now;
    if (now < end) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  let lastTick = performance.now();
  const tick = () => {
    const now = performance.now();
    if (now - lastTick - TICK_MS >= BUSY_MIN_MS) keepLongest(trace.held, lastTick, now - lastTick);
    lastTick = now;
    if (now < end) setTimeout(tick, TICK_MS);
  };
  setTimeout(tick, TICK_MS);
}
