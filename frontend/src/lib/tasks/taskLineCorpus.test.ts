// The index's reading of task lines, from the corpus its parser's tests are
// held to, against what the page finds in the same lines: the pills of the
// live preview (drawn so that what shows as a pill is what lists and contexts
// show) and the block id the line edits keep.

import { describe, expect, it } from 'vitest';
import corpus from '../../../../tests/corpus/task_lines.json';
import { findLinePatterns } from '../editor/inlinePatterns';
import { trailingBlockId } from './lineGrammar';

interface IndexedTask {
  tags: string[];
  due: string | null;
  today: boolean;
  blockId: string | null;
}

const taskLines = (corpus.cases as { line: string; task: IndexedTask | null }[]).filter(
  (c): c is { line: string; task: IndexedTask } => c.task !== null,
);

describe('task lines as the index reads them', () => {
  it('has lines to read', () => {
    expect(taskLines.length).toBeGreaterThan(40);
  });

  it.each(taskLines)('$line', ({ line, task }) => {
    const found = findLinePatterns(line);
    const pillId = found.blockId ? line.slice(found.blockId.from).trim().slice(1) : null;
    expect({
      tags: found.tags.map((t) => t.tag),
      dues: found.dates.map((d) => d.date),
      today: found.todays.length > 0,
      blockId: trailingBlockId(line),
      pillId,
    }).toEqual({
      tags: task.tags,
      dues: task.due ? [task.due] : [],
      today: task.today,
      blockId: task.blockId,
      pillId: task.blockId,
    });
  });
});
