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

export interface StartTrace {
  calls: CallTiming[];
  // The longest gaps between two animation frames (the page held).
  busy: { start: number; ms: number }[];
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

// Whether this page keeps timings at all.
export const tracing = typeof navigator !== 'undefined' && navigator.webdriver === true && typeof window !== 'undefined';
const trace: StartTrace | null = tracing ? { calls: [], busy: [] } : null;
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

function keepBusy(start: number, ms: number) {
  const busy = trace!.busy;
  if (busy.length === MAX_BUSY && busy[busy.length - 1].ms >= ms) return;
  busy.push({ start, ms });
  busy.sort((a, b) => b.ms - a.ms);
  if (busy.length > MAX_BUSY) busy.pop();
}

// Starts the busy sampler: the gap between two animation frames is a stretch
// in which the page could not draw (this engine has no long-task entries), so
// every gap of more than 20 ms is kept.
export function startTrace() {
  if (!trace || window.__nbStartTrace) return;
  window.__nbStartTrace = trace;
  const end = performance.now() + SAMPLE_MS;
  let last = performance.now();
  const frame = (now: number) => {
    if (now - last >= BUSY_MIN_MS) keepBusy(last, now - last);
    last = now;
    if (now < end) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
