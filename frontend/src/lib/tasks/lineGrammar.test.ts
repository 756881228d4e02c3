import { describe, expect, it } from 'vitest';
import {
  appendBlockId,
  completeText,
  mintBlockId,
  newTaskLine,
  retagTaskLine,
  rewriteTaskBody,
  taskEditText,
  toggleDoneText,
  toggleTodayMarkerText,
  trailingBlockId,
} from './lineGrammar';

const D = '2024-05-01';

describe('toggleDoneText', () => {
  it.each([
    ['- [ ] Call the bank #calls ^id-a1b2c3d4e5', '- [x] Call the bank #calls ✅ 2024-05-01 ^id-a1b2c3d4e5'],
    ['- [x] Call the bank #calls ✅ 2024-05-01 ^id-a1b2c3d4e5', '- [ ] Call the bank #calls ^id-a1b2c3d4e5'],
    ['- [ ] pay ✅ 2023-01-01', '- [x] pay ✅ 2024-05-01'],
    ['- [ ] pay ✅ 2023-01-01 ^id-abcde', '- [x] pay ✅ 2024-05-01 ^id-abcde'],
    ['- [X] filed', '- [ ] filed'],
    ['  * [ ] indented  ', '  * [x] indented ✅ 2024-05-01  '],
    ['- [ ] a\r', '- [x] a ✅ 2024-05-01\r'],
    ['- [x] a ✅ 2024-05-01 ^id-abcde\r', '- [ ] a ^id-abcde\r'],
    ['- [ ] ^id-abcde', '- [x] ✅ 2024-05-01 ^id-abcde'],
    // Glued to other text these are no tokens to the index and stay text.
    ['- [ ] x^2', '- [x] x^2 ✅ 2024-05-01'],
    ['- [x] keep ✅2023-01-01', '- [ ] keep ✅2023-01-01'],
    ['- [x] keep ✅\uFE0F 2023-01-01', '- [ ] keep ✅\uFE0F 2023-01-01'],
    ['- [ ] no blank\u00a0✅ 2023-01-01', '- [x] no blank ✅ 2024-05-01'],
  ])('%j → %j', (line, want) => {
    expect(toggleDoneText(line, D)).toBe(want);
  });

  it('gives back the line it completed when reopened', () => {
    const line = '- [ ] Call the bank #calls ^id-a1b2c3d4e5';
    expect(toggleDoneText(toggleDoneText(line, D), '2024-06-01')).toBe(line);
  });
});

describe('completeText', () => {
  it.each([
    ['- [ ] Call the bank ^id-a1b2c3d4e5', '- [x] Call the bank ✅ 2024-05-01 ^id-a1b2c3d4e5'],
    // Finished lines keep their box and their date, whatever the date.
    ['- [x] Paid ✅ 2024-04-30', '- [x] Paid ✅ 2024-04-30'],
    ['- [X] Filed', '- [X] Filed'],
    ['- [x] a ✅ 2024-05-01\r', '- [x] a ✅ 2024-05-01\r'],
  ])('%j → %j', (line, want) => {
    expect(completeText(line, D)).toBe(want);
  });
});

describe('toggleTodayMarkerText', () => {
  it.each([
    ['- [ ] Pay rent 📅 2024-05-03 !1', false, '- [ ] Pay rent ☀️ 📅 2024-05-03 !1'],
    ['- [ ] Pay rent', false, '- [ ] Pay rent ☀️'],
    ['- [ ] Pay rent  \r', false, '- [ ] Pay rent ☀️  \r'],
    ['- [ ] a 👁️ 2024-05-02 ^id-abcde', false, '- [ ] a ☀️ 👁️ 2024-05-02 ^id-abcde'],
    ['- [ ] a ^id-abcde', false, '- [ ] a ☀️ ^id-abcde'],
    ['- [ ] wow!1 x', false, '- [ ] wow!1 x ☀️'],
    ['- [ ] Pay rent ☀️ 📅 2024-05-03 !1', true, '- [ ] Pay rent 📅 2024-05-03 !1'],
    ['- [ ] a ☀️ ☀️\r', true, '- [ ] a\r'],
    ['- [ ] a ☀ b', true, '- [ ] a ☀ b'],
  ])('%j (marked %s) → %j', (line, has, want) => {
    expect(toggleTodayMarkerText(line, has)).toBe(want);
  });
});

const task = {
  text: 'Call Anna',
  tags: ['a', 'b'],
  hasTodayMarker: true,
  visibleFrom: '2024-05-01',
  due: '2024-05-03',
  prio: 2,
  doneDate: '2024-05-04',
};

describe('edit text', () => {
  it('lists the tokens in one order, without the block id', () => {
    expect(taskEditText(task)).toBe('Call Anna #a #b ☀️ 👁️ 2024-05-01 📅 2024-05-03 !2 ✅ 2024-05-04');
    expect(taskEditText({ ...task, text: '', tags: ['x'], hasTodayMarker: false, visibleFrom: null, due: null, prio: null, doneDate: null })).toBe(
      '#x',
    );
  });

  it.each([
    ['- [ ] Call #b #a [due::2024-05-03] ^id-abcde', 'Call #a #b 📅 2024-05-03', '- [ ] Call #a #b 📅 2024-05-03 ^id-abcde'],
    ['  * [x] old\r', '  new   text ', '  * [x] new text\r'],
    ['- [ ]call', 'phone', '- [ ] phone'],
    ['\t+ [ ]call ^id-abcde', 'phone', '\t+ [ ] phone ^id-abcde'],
    ['no prefix', 'task', '- [ ] task'],
    ['- [ ] a ^id-abcde b', 'a ^id-abcde c', '- [ ] a ^id-abcde c'],
    ['- [ ] a ^id-abcd', 'a', '- [ ] a'],
    ['- [ ] a', 'two\nlines', '- [ ] two lines'],
  ])('rewriteTaskBody(%j, %j) → %j', (line, text, want) => {
    expect(rewriteTaskBody(line, text)).toBe(want);
  });

  it('finds a block id only as the last token', () => {
    expect(trailingBlockId('- [ ] a ^id-abcde  \r')).toBe('id-abcde');
    expect(trailingBlockId('- [ ] a ^id-abcde b')).toBeNull();
    expect(trailingBlockId('- [ ] a^id-abcde')).toBeNull();
  });
});

describe('block ids', () => {
  it('mints "id-" and ten hex digits, each time another', () => {
    const ids = new Set(Array.from({ length: 50 }, mintBlockId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^id-[0-9a-f]{10}$/);
  });

  it.each([
    ['- [ ] a', '- [ ] a ^id-0123456789'],
    ['- [ ] a  \r', '- [ ] a ^id-0123456789  \r'],
  ])('appendBlockId(%j) → %j', (line, want) => {
    expect(appendBlockId(line, 'id-0123456789')).toBe(want);
  });
});

describe('retagTaskLine', () => {
  it.each([
    ['- [ ] Fix door #home', 'home', 'office', '- [ ] Fix door #office'],
    ['- [ ] Fix door #home #office', 'home', 'office', '- [ ] Fix door #office'],
    ['- [ ] Fix door #HOME', 'home', 'office', '- [ ] Fix door #office'],
    ['- [ ] #home Fix #home door', 'home', 'office', '- [ ] #office Fix door'],
    ['- [ ] #home #office Fix', 'home', 'office', '- [ ] #office Fix'],
    ['- [ ] Fix #homework', 'home', 'office', '- [ ] Fix #homework #office'],
    ['- [ ] Fix (#home) 📅 2024-05-01', 'home', 'office', '- [ ] Fix (#home) #office 📅 2024-05-01'],
    ['- [ ] Fix #home\r', 'home', 'office', '- [ ] Fix #office\r'],
    ['- [ ] Fix door', null, 'office', '- [ ] Fix door #office'],
    ['- [ ] Fix door !1 ^id-abcde', null, 'office', '- [ ] Fix door #office !1 ^id-abcde'],
    ['- [ ] Fix door ^id-abcde\r', null, 'office', '- [ ] Fix door #office ^id-abcde\r'],
    ['- [ ] x^2 wow!1', null, 'office', '- [ ] x^2 wow!1 #office'],
    ['- [ ] Fix #Office', null, 'office', '- [ ] Fix #Office'],
    ['- [ ] Fix #home', 'calls', 'office', '- [ ] Fix #home #office'],
  ])('%j own %s new %s → %j', (line, own, next, want) => {
    expect(retagTaskLine(line, own, next)).toBe(want);
  });
});

describe('newTaskLine', () => {
  it('writes text, tags and block id on one line', () => {
    expect(newTaskLine('Fix door', ['home'], 'id-0123456789')).toBe('- [ ] Fix door #home ^id-0123456789');
    expect(newTaskLine(' a\r\nb ', [], 'id-0123456789')).toBe('- [ ] a b ^id-0123456789');
  });
});
