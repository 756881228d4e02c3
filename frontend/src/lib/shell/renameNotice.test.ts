import { afterEach, describe, expect, it } from 'vitest';
import { noticeRenameResult } from './renameNotice';
import { setToastSink } from './notify';

const base = { from: 'A/Plan.md', to: 'A/Plan 2027.md', linksRewritten: 3, filesWithLinks: 2 };

describe('rename notice', () => {
  let toasts: Array<[string, string]> = [];
  setToastSink((kind, text) => toasts.push([kind, text]));
  afterEach(() => (toasts = []));

  it('says nothing when the rename settled everything', () => {
    noticeRenameResult({ ...base, ambiguousLinks: [], notRewritten: [] });
    noticeRenameResult(base);
    expect(toasts).toEqual([]);
  });

  it('tells of an ambiguous stem and of notes left unrewritten', () => {
    const r = {
      ...base,
      ambiguousLinks: [{ linkText: 'Plan', candidates: ['A/Plan.md', 'B/plan.md'], chosen: 'A/Plan.md', appearsIn: ['L.md', 'M.md'] }],
      notRewritten: ['Notes/phone.md'],
    };
    expect(noticeRenameResult(r)).toBe(r);
    expect(toasts.map(([kind]) => kind)).toEqual(['info', 'error']);
    expect(toasts[0][1]).toContain('Plan');
    expect(toasts[1][1]).toContain('Notes/phone.md');
  });
});
