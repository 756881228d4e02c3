import { describe, expect, it } from 'vitest';
import { noteExcerpt } from './excerpt';

describe('note excerpts', () => {
  it.each([
    [
      'front matter, task boxes, dates, today markers and images',
      '---\ntags: x\n---\n\n- [ ] Call Bob 📅 2026-03-01 ☀️\n* [x] Done ✅ 2026-02-02  \n![chart](a.png) text\nfourth',
      3,
      'Call Bob\nDone\n[Image] text',
    ],
    [
      'indented tasks and every date marker, six lines',
      '---\ntitle: x\n---\n\n\n- [ ] Call 📅 2026-12-17 ☀️\n  - [x] Done ✅ 2026-12-10\n+ [ ] Seen 👁️ 2026-12-01\n4\n5\n6\n7',
      6,
      'Call\nDone\nSeen\n4\n5\n6',
    ],
    ['a closing fence with blanks after it, and CR and CRLF line ends', '---  \na: 1\n--- \r\nOne\rTwo\r\nThree', 6, 'One\nTwo\nThree'],
    ['lines that are empty once cleaned, before the text', '- [ ] 📅 2026-01-01\n☀️\n\nText\n\nMore', 3, 'Text\n\nMore'],
    ['empty lines inside, none at the end', 'A\n\nB\n\n\n', 6, 'A\n\nB'],
    ['an unclosed fence, kept as text', '---\nno end', 3, '---\nno end'],
    ['nothing but front matter', '---\na: 1\n---\n', 3, ''],
  ])('%s', (_, content, lines, expected) => expect(noteExcerpt(content, lines, '[Image]')).toBe(expected));
});
