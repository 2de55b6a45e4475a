import { test } from 'node:test';
import assert from 'node:assert/strict';

import { MAX_PAGES, fixRadicals, pdfPagesToText, textScript } from '../shared/pdf-table.js';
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

// Rows as printed: each cell's lines split at "|", and the row the table must give.
const WORDS = [
  {
    cells: ['apple', 'ˈæpəl', 'a round fruit|with crisp flesh'],
    row: 'apple\tˈæpəl\ta round fruit with crisp flesh',
  },
  { cells: ['猫', 'māo', 'cat'], row: '猫\tmāo\tcat' },
  { cells: ['勉強', 'べんきょう', '学习，|用功'], row: '勉強\tべんきょう\t学习，用功' },
  { cells: ['run', '', 'to move|quickly on|foot'], row: 'run\t\tto move quickly on foot' },
  { cells: ['水', 'shuǐ', 'water'], row: '水\tshuǐ\twater' },
  { cells: ['renowned', '', 'known by|many; far-|famed'], row: 'renowned\t\tknown by many; far-famed' },
];
const KEY_WRAPS = [
  { cells: ['ice|cream', '', 'a frozen|dessert'], row: 'ice cream\t\ta frozen dessert' },
  { cells: ['猫', 'māo', 'cat'], row: '猫\tmāo\tcat' },
  { cells: ['洗衣|机', 'xǐyījī', 'washing|machine'], row: '洗衣机\txǐyījī\twashing machine' },
];
// One-line meanings around meanings of three lines: set in the middle, the line above each
// word and the line below it pull rows apart the same way.
const MIDDLE = [
  { cells: ['苹果', 'píngguǒ', 'apple'], row: '苹果\tpíngguǒ\tapple' },
  { cells: ['图书馆', '', 'a building|holding books|to borrow'], row: '图书馆\t\ta building holding books to borrow' },
  { cells: ['猫', 'māo', 'cat'], row: '猫\tmāo\tcat' },
  { cells: ['经济', '', 'the system|of money|and work'], row: '经济\t\tthe system of money and work' },
  { cells: ['水', 'shuǐ', 'water'], row: '水\tshuǐ\twater' },
];
// Words filling their column (ten characters of 10 pt from 50 to the next column at 150) and
// wrapping in it, some to five lines.
const FILLING = [
  { cells: ['中华人民共和国国歌五|星', 'guógē', 'anthem'], row: '中华人民共和国国歌五星\tguógē\tanthem' },
  { cells: ['猫', 'māo', 'cat'], row: '猫\tmāo\tcat' },
  {
    cells: ['一二三四五六七八九十|一二三四五六七八九十|一二三四五六七八九十|一二三四五六七八九十|完', '', 'count'],
    row: `${'一二三四五六七八九十'.repeat(4)}完\t\tcount`,
  },
  { cells: ['社会主义核心价值观念|好', '', 'core|values'], row: '社会主义核心价值观念好\t\tcore values' },
  { cells: ['水', 'shuǐ', 'water'], row: '水\tshuǐ\twater' },
];
const HEADER_X = [50, 150, 250];

// A page of a word table: lines wrapped inside a cell `wrap` apart, a row's first line `gap`
// below the last line of the row above; cells set at the top, bottom or middle of their rows;
// optionally a rule between rows and a header centred over its column.
function printedTable({
  words,
  size = 10,
  wrap,
  gap,
  align = 'top',
  ruled = false,
  centred = false,
  names = ['单词', '发音', '释义'],
  rowLines = 1,
}) {
  const items = names.map((name, i) => piece(name, HEADER_X[i] + (centred ? 30 : 0), 780, size));
  const rules = [];
  let top = 780 - gap;
  for (const { cells } of words) {
    const lines = cells.map((cell) => (cell === '' ? [] : cell.split('|')));
    const height = Math.max(rowLines, ...lines.map((l) => l.length));
    lines.forEach((cellLines, c) => {
      const spare = height - cellLines.length;
      const offset = { top: 0, bottom: spare, middle: spare / 2 }[align];
      cellLines.forEach((text, j) => items.push(piece(text, HEADER_X[c], top - (offset + j) * wrap, size)));
    });
    const bottom = top - (height - 1) * wrap;
    top = bottom - gap;
    if (ruled) rules.push({ y: top + size * 0.8 + (gap - size * 0.8) / 2, x0: 45, x1: 400 });
  }
  return { items, rules };
}

const tableText = (words, heading = '单词\t发音\t释义') =>
  [heading, ...words.map((w) => w.row), ''].join('\n');

// The rows above with every cell cut to its first line.
const ONE_LINE = WORDS.map(({ cells }) => {
  const firsts = cells.map((cell) => cell.split('|')[0]);
  return { cells: firsts, row: firsts.join('\t') };
});

test('rows follow the key column whatever the spacing and the cells\' alignment', () => {
  const cases = [
    { what: 'a typesetter: rows and wrapped lines 1.2 sizes apart', wrap: 12, gap: 12 },
    { what: 'a spreadsheet: wrapped lines 14.5 pt, rows 15', wrap: 14.5, gap: 15 },
    { what: 'cells set at the bottom, wrapped lines 12.8 pt, rows 17', wrap: 12.8, gap: 17, align: 'bottom' },
    { what: 'cells set at the bottom, rows as tight as their lines', wrap: 12, gap: 12, align: 'bottom' },
    { what: 'cells set in the middle', wrap: 12, gap: 18, align: 'middle' },
    ...[12, 15, 18, 20].flatMap((leading) => [
      { what: `the PDF library at a leading of ${leading}`, wrap: leading, gap: leading + 6 },
      { what: `the same, cells at the bottom`, wrap: leading, gap: leading + 6, align: 'bottom' },
    ]),
    { what: 'large type', size: 16, wrap: 19.2, gap: 28.8 },
    { what: 'names centred over left-aligned cells', wrap: 12, gap: 18, centred: true },
    ...[12, 15, 18, 20].map((gap) => ({ what: `one-line rows ${gap} pt apart`, wrap: 12, gap, words: ONE_LINE })),
    {
      what: 'a reading column, at times empty, before the word column',
      wrap: 12,
      gap: 12,
      names: ['发音', '单词', '释义'],
      heading: '发音\t单词\t释义',
      words: WORDS.map(({ cells: [word, reading, meaning], row }) => {
        const [w, r, m] = row.split('\t');
        return { cells: [reading, word, meaning], row: [r, w, m].join('\t') };
      }),
    },
    { what: 'rules between rows where key cells wrap too', wrap: 12, gap: 14, ruled: true, words: KEY_WRAPS },
    ...['middle', 'top', 'bottom'].flatMap((align) => [
      { what: `one-line rows around three-line ones, ${align}`, wrap: 12, gap: 20, align, words: MIDDLE },
      { what: `words filling their column, ${align}`, wrap: 12, gap: 20, align, words: FILLING },
      { what: `words filling their column, ruled, ${align}`, wrap: 12, gap: 14, align, ruled: true, words: FILLING },
    ]),
    ...[14, 18].map((gap) => ({ what: `words filling their column, ${gap} pt rows`, wrap: 12, gap, words: FILLING })),
    { what: 'a typesetter\'s rows under filling words', wrap: 12, gap: 12, words: FILLING.filter((w) => !/\|/.test(w.cells[0])) },
    ...[4, 6].map((rowLines) => ({
      what: `rows ${rowLines} lines high, text at the bottom`,
      wrap: 12,
      gap: 18,
      align: 'bottom',
      rowLines,
      words: WORDS,
    })),
    { what: 'rows 4 lines high, text at the top', wrap: 12, gap: 18, rowLines: 4, words: WORDS },
    {
      what: 'rules between rows, cells at the bottom',
      wrap: 12,
      gap: 14,
      ruled: true,
      align: 'bottom',
      words: KEY_WRAPS,
    },
  ];
  for (const c of cases) {
    const words = c.words ?? WORDS;
    const result = pdfPagesToText([printedTable({ ...c, words })]);
    assert.equal(result.text, tableText(words, c.heading), c.what);
    assert.equal(result.rows, words.length, c.what);
  }
});

test('rows carry over pages: a row broken at the page\'s end, cells set as on the page before', () => {
  const broken = { cells: ['run', '', 'to move|quickly on'] };
  const rest = { cells: ['', '', 'foot'] };
  const cases = [
    { what: 'cells at the top, the header repeated', wrap: 12, gap: 18 },
    { what: 'rules between rows', wrap: 12, gap: 14, ruled: true },
  ];
  for (const c of cases) {
    const first = printedTable({ ...c, words: [...WORDS.slice(0, 3), broken] });
    const second = printedTable({ ...c, words: [rest, ...WORDS.slice(4)] });
    second.items.push(piece('more words overleaf', 150, 300), piece('2', 290, 40));
    const expected = tableText([...WORDS, { row: '\tmore words overleaf\t' }]);
    assert.equal(pdfPagesToText([first, second]).text, expected, c.what);
  }
  // Cells in the middle: the page ends with the first lines of a row whose word begins the next
  // page, which may end with the first line of a row too.
  for (const tail of [['the system'], ['the system', 'of money']]) {
    const layout = { wrap: 12, gap: 20, align: 'middle' };
    const first = printedTable({ ...layout, words: [...MIDDLE.slice(0, 3), { cells: ['', '', tail.join('|')] }] });
    const rest = ['the system', 'of money', 'and work'].slice(tail.length).join('|');
    const second = printedTable({ ...layout, words: [{ cells: ['经济', '', rest] }, MIDDLE[4]] });
    second.items.splice(0, 3);
    assert.equal(pdfPagesToText([first, second]).text, tableText(MIDDLE), tail.join(' '));
  }
  // Cells at the bottom: the second page, without a header and with one wrapped row only, is
  // read as the first page shows.
  const layout = { wrap: 12.8, gap: 17, align: 'bottom' };
  const first = printedTable({ ...layout, words: WORDS.slice(0, 4) });
  const second = printedTable({ ...layout, words: [WORDS[4], WORDS[0], WORDS[1]] });
  second.items.splice(0, 3);
  assert.equal(
    pdfPagesToText([first, second]).text,
    tableText([...WORDS.slice(0, 5), WORDS[0], WORDS[1]]),
  );
});

// Pieces of one line as pdf.js hands them over (positions from real files), and the text they
// must read as.
test('runs laid over one another read in their drawn order', () => {
  const run = (str, x, width) => ({ str, x, y: 700, width, size: 10 });
  const cases = [
    {
      what: 'glyphs of a fallback font over blanks of the main run',
      items: [run('/ɪˈf m r l/', 140, 50.371), run('ɛ', 153.3545, 5.181), run('ə ə', 168.2764, 15.947)],
      text: '/ɪˈfɛmərəl/',
    },
    {
      what: 'a main run broken at a wide blank',
      items: [
        run('/ˈ', 140, 6.118), run(' ', 146.118, 11.67), run('r /', 157.788, 13.398),
        run('θʌ ə', 146.1182, 21.699),
      ],
      text: '/ˈθʌrə/',
    },
    {
      what: 'a fallback glyph filling a gap between two runs',
      items: [
        run('/k', 140, 9.16), run(' ', 149.16, 9.4), run('t/', 158.56, 7.29), run('æ', 149.1602, 9.399),
      ],
      text: '/kæt/',
    },
    {
      what: 'a run drawn twice to look bold',
      items: [run('bold', 100, 20), run('bold', 100.3, 20)],
      text: 'bold',
    },
    {
      what: 'runs side by side',
      items: [
        run('side', 100, 20), run(' ', 120, 3), run('by', 123, 10), run(' ', 133, 3), run('side', 136, 20),
      ],
      text: 'side by side',
    },
  ];
  for (const c of cases) {
    assert.equal(pdfPagesToText([{ items: c.items }]).text, `${c.text}\n`, c.what);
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

test('radicals read in the script of their font, else of their text', () => {
  // 窗户 / 江戸 / 窗戶 as a browser engine writes them: 户, 戸 and 戶 all as U+2F3E.
  const cases = [
    { lang: 'zh-Hans', text: '窗\u2F3E \u2E95', want: '窗户 彐' },
    { lang: 'ja', text: '江\u2F3E \u2EAB', want: '江戸 罒' },
    { lang: 'zh-Hant', text: '窗\u2F3E \u2EAB', want: '窗戶 目' },
    { lang: 'ko', text: '\u2EAB', want: '罒' },
    { lang: undefined, text: '窗\u2F3E \u2F00', want: '窗戶 一' },
  ];
  for (const c of cases) assert.equal(fixRadicals(c.text, c.lang), c.want, c.lang);
  assert.equal(textScript(['江戸の', 'いど']), 'ja');
  assert.equal(textScript(['这个问题', '開關']), 'zh-Hans');
  assert.equal(textScript(['這個問題', '开']), 'zh-Hant');
  assert.equal(textScript(['apple', '窗']), undefined);
  // Through the page: the font's language first, then the piece's own text, then the page's.
  const page = (items) => ({ items: [piece('单词', 50, 770), piece('释义', 200, 770), ...items] });
  const read = (items) => pdfPagesToText([page(items)]).text.split('\n').slice(1, -1);
  assert.deepEqual(
    read([
      { ...piece('窗\u2F3E', 50, 740), lang: 'zh-Hans' }, piece('window', 200, 740),
      { ...piece('江\u2F3E', 50, 720), lang: 'ja' }, piece('Edo', 200, 720),
      { ...piece('窗\u2F3E', 50, 700), lang: 'zh-Hant' }, piece('window', 200, 700),
      piece('井\u2F3E', 50, 680), piece('いど', 200, 680),
    ]),
    ['窗户\twindow', '江戸\tEdo', '窗戶\twindow', '井戸\tいど'],
  );
  assert.deepEqual(
    read([piece('窗\u2F3E', 50, 740), piece('这个窗户', 200, 740), piece('门', 50, 720), piece('们', 200, 720)]),
    ['窗户\t这个窗户', '门\t们'],
  );
});

test('page numbers and office programs\' stock footers and headers are not rows', () => {
  const marks = ['3', '第 3 页', '第3页', '第 3 页 共 9 页', '第 3 页，共 9 页', 'Page 3', 'Page 3 of 9', 'page 3/9', '- 3 -', '— 3 —', '3 / 9', '3/9'];
  for (const mark of marks) {
    const pages = [1, 2].map((n) => {
      const page = wordPage({ rows: [[`w${n}`, `m${n}`]] });
      page.items.push(piece(mark, 280, 40), piece(mark, 280, 810));
      return page;
    });
    assert.equal(pdfPagesToText(pages).text, '单词\t释义\nw1\tm1\nw2\tm2\n', mark);
  }
  // Rows that only look like one keep their place: a word, or a text of more than the mark.
  const kept = wordPage({ rows: [['第三页', 'page three'], ['1/2', 'one half'], ['Page 3 of 9 ft', 'x']] });
  assert.equal(
    pdfPagesToText([kept]).text,
    '单词\t释义\n第三页\tpage three\n1/2\tone half\nPage 3 of 9 ft\tx\n',
  );
});

test('pages without text are empty', () => {
  assert.deepEqual(pdfPagesToText([{ items: [piece(' ', 1, 1)] }]), { text: '', kind: 'empty', rows: 0 });
  assert.equal(MAX_PAGES, 500);
});
