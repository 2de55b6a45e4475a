import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import {
  DELIMITER_LABELS,
  MAX_CARDS_PER_IMPORT,
  cardsFromJson,
  columnRole,
  decodeBytes,
  detectDelimiter,
  flatten,
  isHeaderRow,
  parseDelimited,
  parseImport,
} from '../shared/parse-import.js';

const shared = JSON.parse(
  readFileSync(new URL('../../tests/cases/import.json', import.meta.url), 'utf8'),
);
const fixture = (name) =>
  readFileSync(new URL(`../../tests/fixtures/import/${name}`, import.meta.url));

// A card as the case tables write it: empty fields left out.
function tableCard(card) {
  const out = {};
  for (const key of ['front', 'reading', 'back', 'example', 'note', 'accent']) {
    if (card[key]) out[key] = card[key];
  }
  return out;
}

test('column names resolve to the roles the core gives them', () => {
  for (const { name, role } of shared.roles) assert.equal(columnRole(name), role, name);
});

test('header rows are recognised as the core recognises them', () => {
  for (const { cells, header } of shared.headers) {
    assert.equal(isHeaderRow(cells), header, JSON.stringify(cells));
  }
});

test('field values flatten as in the core', () => {
  for (const { value, text } of shared.flatten) {
    assert.equal(flatten(value), text, JSON.stringify(value));
  }
});

test('JSON decks give the cards the core gives', () => {
  for (const entry of shared.cards) {
    const input = entry.inputText !== undefined ? JSON.parse(entry.inputText) : entry.input;
    const result = cardsFromJson(input, entry.fileName ?? '');
    assert.deepEqual(result.cards.map(tableCard), entry.cards, entry.title);
    assert.equal(result.deckName, entry.deckName ?? '', entry.title);
    assert.equal(result.duplicates, entry.duplicates ?? 0, entry.title);
    assert.equal(result.truncated, false, entry.title);
  }
});

const textCases = [
  {
    title: 'a word and a meaning by the smart split',
    text: 'abandon v. 放弃\napple 苹果\nability n. 能力',
    delimiter: 'smart',
    cards: [
      { front: 'abandon', back: 'v. 放弃' },
      { front: 'apple', back: '苹果' },
      { front: 'ability', back: 'n. 能力' },
    ],
  },
  {
    title: 'a colon before a time splits at the first colon only',
    text: 'meeting: 12:30 in room 2\nlunch: 13:00\nsite: https://example.org',
    delimiter: 'colon',
    cards: [
      { front: 'meeting', back: '12:30 in room 2' },
      { front: 'lunch', back: '13:00' },
      { front: 'site', back: 'https://example.org' },
    ],
  },
  {
    title: 'a CSV with quotes and a header by name, columns in any order',
    text: '释义,单词,例句\n"放弃,抛弃",abandon,"He said ""no"""\n能力,ability,',
    options: { fileName: 'list.csv' },
    format: 'table',
    delimiter: 'comma',
    deckName: 'list',
    cards: [
      { front: 'abandon', back: '放弃,抛弃', example: 'He said "no"' },
      { front: 'ability', back: '能力' },
    ],
  },
  {
    title: 'an unbalanced leading quote is an ordinary character',
    text: '"quoted,start\nnext,line',
    delimiter: 'comma',
    options: { delimiter: 'comma' },
    cards: [
      { front: '"quoted', back: 'start' },
      { front: 'next', back: 'line' },
    ],
  },
  {
    title: 'workbook text: each sheet its own header, repeated headers dropped',
    text: '# Deck\n## A\n单词\t释义\ncat\t猫\n单词\t释义\n## B\nWord\tMeaning\tExtra\ndog\t狗\tpet\n',
    options: { fileName: 'book.xlsx' },
    delimiter: 'tab',
    deckName: 'Deck',
    cards: [
      { front: 'cat', back: '猫' },
      { front: 'dog', back: '狗', note: 'pet' },
    ],
  },
  {
    title: 'Markdown headings with a paragraph each',
    text: '# Deck\n\n## TCP\n传输控制协议，可靠。\n\n## UDP\n用户数据报协议，不可靠但快。\n',
    format: 'lines',
    deckName: 'Deck',
    cards: [
      { front: 'TCP', back: '传输控制协议，可靠。' },
      { front: 'UDP', back: '用户数据报协议，不可靠但快。' },
    ],
  },
  {
    title: 'a heading over ten short lines gives ten cards',
    text: '## Fruits\n' + Array.from({ length: 10 }, (_, i) => `fruit${i}`).join('\n'),
    count: 10,
  },
  {
    title: 'question and answer pairs',
    text: 'Q1: 人体最大的器官？\nA1: 皮肤\nQ2: 最小的骨头？\nA2: 镫骨\n在中耳',
    format: 'qa',
    delimiter: null,
    cards: [
      { front: '人体最大的器官？', back: '皮肤' },
      { front: '最小的骨头？', back: '镫骨\n在中耳' },
    ],
  },
  {
    title: 'an Anki export drops the tags column and strips HTML and cloze marks',
    text: fixture('flashcards.txt').toString('utf8'),
    delimiter: 'tab',
    cards: [
      { front: 'abandon', back: 'v. 放弃 舍弃' },
      { front: 'ability', back: 'n. 能力' },
    ],
  },
  {
    title: 'text beginning with a brace that is no JSON is read as text',
    text: '{not json} - 不是 JSON',
    format: 'lines',
    cards: [{ front: '{not json}', back: '不是 JSON' }],
  },
  {
    title: 'swap moves the back to the front only where there is one',
    text: 'apple - 苹果\nlonely\npear - 梨',
    options: { swap: true },
    cards: [{ front: '苹果', back: 'apple' }, { front: 'lonely' }, { front: '梨', back: 'pear' }],
  },
  {
    title: 'a Markdown table with a header and inline marks',
    text: '| Word | Meaning |\n|---|---|\n| **run** | 跑 |\n| [walk](x) | 走 |',
    cards: [
      { front: 'run', back: '跑' },
      { front: 'walk', back: '走' },
    ],
  },
  {
    title: 'a forced header skips an unrecognised first row',
    text: 'a,b\nc,d',
    options: { header: true, delimiter: 'comma' },
    cards: [{ front: 'c', back: 'd' }],
  },
];

test('text in every accepted shape becomes the expected cards', () => {
  for (const entry of textCases) {
    const result = parseImport(entry.text, entry.options);
    if (entry.cards) assert.deepEqual(result.cards.map(tableCard), entry.cards, entry.title);
    if (entry.count !== undefined) assert.equal(result.cards.length, entry.count, entry.title);
    if (entry.format) assert.equal(result.format, entry.format, entry.title);
    if (entry.delimiter !== undefined) assert.equal(result.delimiter, entry.delimiter, entry.title);
    if (entry.deckName !== undefined) assert.equal(result.deckName, entry.deckName, entry.title);
  }
});

test('the delimiter is detected from most lines, not from sentences', () => {
  const cases = [
    [['a\tb', 'c\td'], 'tab'],
    [['光速 - 约 3×10⁸ m/s', '声速 - 340 m/s'], 'dash'],
    [['x = 1', 'y = 2'], 'equals'],
    [['Hello, world, again', 'One, two', 'just text'], 'none'],
    [['apple,苹果', 'pear,梨', 'plum,李子'], 'comma'],
    [['big    large', 'small    little'], 'spaces'],
    [[], 'none'],
  ];
  for (const [lines, key] of cases) assert.equal(detectDelimiter(lines), key, lines.join(' / '));
});

test('quoted fields hold delimiters, line feeds and doubled quotes', () => {
  assert.deepEqual(parseDelimited('a,"b,c"\n"x\ny",  "z"""\n', ','), [
    ['a', 'b,c'],
    ['x\ny', '  z"'],
  ]);
});

test('the card limit stops the walk and says so', () => {
  const text = Array.from({ length: MAX_CARDS_PER_IMPORT + 5 }, (_, i) => `w${i}\tm`).join('\n');
  const result = parseImport(text);
  assert.equal(result.cards.length, MAX_CARDS_PER_IMPORT);
  assert.equal(result.truncated, true);
});

test('bytes decode by their mark, as strict UTF-8, else as GB18030', () => {
  assert.equal(decodeBytes(fixture('words-utf16le.txt')), 'cat\t猫\ndog\t狗\n');
  assert.equal(decodeBytes(fixture('words-utf16be.txt')), 'cat\t猫\ndog\t狗\n');
  assert.equal(decodeBytes(new Uint8Array([0xef, 0xbb, 0xbf, 0x61])), 'a');
  const csv = decodeBytes(fixture('words-gb18030.csv'));
  assert.match(csv, /^单词,释义,例句\n苹果,apple/);
  const result = parseImport(csv, { fileName: 'words-gb18030.csv' });
  assert.deepEqual(result.cards.map(tableCard), [
    { front: '苹果', back: 'apple', example: '我吃苹果。' },
    { front: '香蕉', back: 'banana', example: '香蕉,很甜' },
  ]);
});

test('the dialog shows every delimiter label in order', () => {
  assert.deepEqual(Object.keys(DELIMITER_LABELS), [
    'auto', 'tab', 'comma', 'semicolon', 'pipe', 'dash', 'colon', 'equals', 'spaces', 'space',
    'smart', 'none',
  ]);
});
