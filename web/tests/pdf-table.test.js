import { test } from 'node:test';
import assert from 'node:assert/strict';

import { MAX_PAGES, fixRadicals, pdfPagesToText } from '../shared/pdf-table.js';
import { parseImport } from '../shared/parse-import.js';

// A piece of text drawn at (x, y) with a width of `size` per character.
const piece = (str, x, y, size = 10) => ({ str, x, y, width: str.length * size, size });

function wordPage({ title = null, rows, pageNumber = null }) {
  const items = [];
  if (title) items.push(piece(title, 50, 800, 14));
  items.push(piece('单词', 50, 770), piece('释义', 200, 770));
  let y = 740;
  for (const [word, ...meaning] of rows) {
    items.push(piece(word, 50, y));
    meaning.forEach((line, i) => items.push(piece(line, 200, y - i * 14)));
    y -= 40;
  }
  if (pageNumber !== null) items.push(piece(String(pageNumber), 290, 40));
  return { items };
}

test('a word table with a wrapped meaning gives one row per word', () => {
  const result = pdfPagesToText([
    wordPage({ title: '词单：我的收藏', rows: [['apple', '苹果，', '一种水果'], ['cat', '猫']] }),
  ]);
  assert.equal(result.kind, 'table');
  assert.equal(result.rows, 2);
  assert.equal(result.text, '# 我的收藏\n单词\t释义\napple\t苹果，一种水果\ncat\t猫\n');
});

// A word table laid out as PDF libraries set one: each row's first line `rowGap` below the last
// line of the row above, lines wrapped inside a cell `pitch` apart.
function laidOutTable({ rows, size = 10, pitch, rowGap }) {
  const items = [piece('单词', 50, 770, size), piece('释义', 200, 770, size)];
  let y = 770 - rowGap;
  for (const [word, ...meaning] of rows) {
    items.push(piece(word, 50, y, size));
    meaning.forEach((line, i) => items.push(piece(line, 200, y - i * pitch, size)));
    y -= (meaning.length - 1) * pitch + rowGap;
  }
  return { items };
}

test('rows are told from wrapped lines by the gaps the page has', () => {
  const many = Array.from({ length: 30 }, (_, i) => [`w${i}`, `m${i}`]);
  const wrapped = [['apple', '苹果，', '一种水果'], ['cat', '猫'], ['dog', '狗，', '一种', '动物'], ['ox', '牛']];
  const cases = [
    { what: 'one-line rows 1.8 sizes apart', rows: many, pitch: 12, rowGap: 18 },
    { what: 'wrapped cells 1.2 sizes apart, rows 1.8', rows: wrapped, pitch: 12, rowGap: 18 },
    { what: 'wrapped cells 1.4 sizes apart, rows 2', rows: wrapped, pitch: 14, rowGap: 20 },
    { what: 'wrapped cells 1.6 sizes apart, rows 2.4', rows: wrapped, pitch: 16, rowGap: 24 },
    { what: 'one wrap that does not recur', rows: [['a', '甲', '乙'], ['b', '丙']], pitch: 15, rowGap: 25 },
    { what: 'large text, rows 1.8 sizes apart', rows: wrapped, size: 16, pitch: 19.2, rowGap: 28.8 },
  ];
  for (const c of cases) {
    const result = pdfPagesToText([laidOutTable(c)]);
    const expected = c.rows.map(([word, ...meaning]) => `${word}\t${meaning.join('')}`);
    assert.equal(result.text, ['单词\t释义', ...expected, ''].join('\n'), c.what);
    assert.equal(result.rows, c.rows.length, c.what);
  }
});

test('a table over three pages drops repeated headers and page numbers', () => {
  const pages = [1, 2, 3].map((n) => wordPage({ rows: [[`w${n}`, `m${n}`]], pageNumber: n }));
  const result = pdfPagesToText(pages);
  assert.equal(result.text, '单词\t释义\nw1\tm1\nw2\tm2\nw3\tm3\n');
  const cards = parseImport(result.text).cards;
  assert.deepEqual(cards.map((c) => [c.front, c.back]), [['w1', 'm1'], ['w2', 'm2'], ['w3', 'm3']]);
});

test('without a header, lines in reading order with tabs between far pieces', () => {
  const page = {
    items: [
      piece('hello', 50, 700), piece(' ', 100, 700), piece('world', 105, 700),
      piece('far', 400, 700), piece('next line', 50, 680),
    ],
  };
  const result = pdfPagesToText([page]);
  assert.equal(result.kind, 'lines');
  assert.equal(result.text, 'hello world\tfar\nnext line\n');
});

test('ideographs drawn as radicals read as ordinary ideographs', () => {
  assert.equal(fixRadicals('\u2F00\u2EA1\u2ED4\u2E87x'), '一氵门\u{20628}x');
  const page = wordPage({ rows: [['one', '\u2F00']] });
  assert.equal(pdfPagesToText([page]).text, '单词\t释义\none\t一\n');
});

test('pages without text are empty', () => {
  assert.deepEqual(pdfPagesToText([{ items: [piece(' ', 1, 1)] }]), { text: '', kind: 'empty', rows: 0 });
  assert.equal(MAX_PAGES, 500);
});
