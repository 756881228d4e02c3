// Three-way merge of whole lines: the changes from `base` to `theirs` carried
// into `ours`, as long as each of them touches only lines that `ours` left as
// they were in `base`. Line ends stay as each side wrote them.

import { diffArrays } from 'diff';

interface Hunk {
  start: number; // first base line replaced
  end: number; // one past the last
  lines: string[]; // what stands there in `theirs`
}

function hunksOf(base: string[], other: string[]): Hunk[] {
  const out: Hunk[] = [];
  let at = 0;
  for (const part of diffArrays(base, other)) {
    const count = part.value.length;
    if (part.removed) {
      out.push({ start: at, end: at + count, lines: [] });
      at += count;
    } else if (part.added) {
      const last = out[out.length - 1];
      if (last && last.end === at && last.lines.length === 0) last.lines = part.value;
      else out.push({ start: at, end: at, lines: part.value });
    } else {
      at += count;
    }
  }
  return out;
}

// Null when a change of `theirs` meets a change of `ours`.
export function mergeLines(base: string, ours: string, theirs: string): string | null {
  const b = base.split('\n');
  const o = ours.split('\n');
  const t = theirs.split('\n');
  // Where each base line stands in `ours`, -1 when `ours` changed it, and
  // whether `ours` inserted lines right before base line i (i = b.length: at the end).
  const where = new Array<number>(b.length).fill(-1);
  const insertedBefore = new Array<boolean>(b.length + 1).fill(false);
  let bi = 0;
  let oi = 0;
  for (const part of diffArrays(b, o)) {
    const count = part.value.length;
    if (part.added) {
      insertedBefore[bi] = true;
      oi += count;
    } else if (part.removed) {
      bi += count;
    } else {
      for (let k = 0; k < count; k++) where[bi + k] = oi + k;
      bi += count;
      oi += count;
    }
  }
  const merged = [...o];
  const hunks = hunksOf(b, t);
  // From the end, so that the positions of earlier hunks stay valid.
  for (let h = hunks.length - 1; h >= 0; h--) {
    const { start, end, lines } = hunks[h];
    // Lines added at the end of the note go after whatever `ours` ends with.
    const tail = b.length - (b[b.length - 1] === '' ? 1 : 0);
    if (start === end && start >= tail) {
      let add = lines;
      if (merged[merged.length - 1] === '') {
        if (start === b.length && add[add.length - 1] === '') add = add.slice(0, -1);
        merged.splice(merged.length - 1, 0, ...add);
      } else {
        if (start !== b.length) add = [...add, ''];
        merged.push(...add);
      }
      continue;
    }
    let at: number;
    if (start === end) {
      if (where[start] >= 0 && !insertedBefore[start]) at = where[start];
      else return null;
    } else {
      for (let k = start; k < end; k++) if (where[k] < 0) return null;
      for (let k = start + 1; k < end; k++) if (insertedBefore[k]) return null;
      at = where[start];
      if (where[end - 1] - at !== end - 1 - start) return null;
    }
    merged.splice(at, end - start, ...lines);
  }
  return merged.join('\n');
}
