// Rebuilding text from the positioned pieces of a PDF: a word table whose header names known
// columns becomes tab-separated rows (pieces placed in the columns their left edges fall in, rows
// started by the key column's cells or bounded by the page's rules); any other page becomes lines
// in reading order, far-apart pieces separated by tabs. A page is its text pieces (`items`) and
// the horizontal rules it draws (`rules`: y, x0, x1).

import { columnRole, headerColumnMap, isHeaderRow } from './parse-import.js';

export const MAX_PAGES = 500;

// Radicals of the supplement block and the unified ideographs they stand for.
const RADICAL_PAIRS =
  '⺁厂⺂乛⺃乚⺄乙⺅亻⺆冂⺇𠘨⺈刀⺉刂⺊卜⺋㔾⺌小⺍小⺎兀⺏尣⺐尢⺑𡯂⺒巳⺓幺⺔彑⺕𫜹⺖忄⺗心⺘扌⺙攵⺛旡⺜日⺝月⺞歺' +
  '⺠民⺡氵⺢氺⺣灬⺤爫⺥爫⺦丬⺧牛⺨犭⺩王⺪𤴔⺫目⺬示⺭礻⺮𥫗⺯糹⺰纟⺱罓⺲罒⺳㓁⺴冗⺵𦉫⺶羊⺷𦍌⺸𦍋⺹耂⺺肀⺻聿⺼肉⺽𦥑' +
  '⺾艹⺿艹⻀艹⻁虎⻂衤⻃覀⻄西⻅见⻆角⻇𧢲⻈讠⻉贝⻊𧾷⻋车⻌辶⻍辶⻎辶⻏邑⻐钅⻑長⻒镸⻓长⻔门⻕𨸏⻖阝⻗雨⻘青⻙韦⻚页⻛风' +
  '⻜飞⻝食⻞𩙿⻟飠⻠饣⻡𩠐⻢马⻣骨⻤鬼⻥鱼⻦鸟⻧卤⻨麦⻩黄⻪黾⻫斉⻬齐⻭歯⻮齿⻯竜⻰龙⻱龜⻲亀';
const RADICALS = new Map();
{
  const chars = Array.from(RADICAL_PAIRS);
  for (let i = 0; i < chars.length; i += 2) RADICALS.set(chars[i], chars[i + 1]);
}

// Where the fonts cut for one language draw a radical with the glyph of an ideograph other than
// the one its compatibility form names: simplified Chinese 户 and 彐, Japanese 戸 and 罒, Korean
// 罒 (traditional Chinese fonts draw the ideographs those forms name).
const LANGUAGE_RADICALS = {
  'zh-Hans': new Map([['\u2F3E', '户'], ['\u2E95', '彐']]),
  ja: new Map([['\u2F3E', '戸'], ['\u2EAB', '罒']]),
  ko: new Map([['\u2EAB', '罒']]),
};

// Some PDFs (pages printed by a browser among them) draw ideographs such as 一, 音, 长 and 门
// with radical code points, which would match neither column names nor searches. The glyph is
// the ideograph of the font's language (`lang`: 'zh-Hans', 'zh-Hant', 'ja', 'ko').
const RADICAL_RANGE = /[\u2E80-\u2FDF]/;

export function fixRadicals(text, lang) {
  const own = LANGUAGE_RADICALS[lang];
  return String(text).replace(
    /[\u2E80-\u2FDF]/g,
    (c) => own?.get(c) ?? RADICALS.get(c) ?? c.normalize('NFKC'),
  );
}

// Common characters written one way in simplified Chinese and another in traditional, to tell
// the script of a page whose fonts name no language.
const SIMPLIFIED = new Set('们这个来时说会对发经过还没问题开关门车东书买卖爱国学习为么样见长话让现边后里种级头实产');
const TRADITIONAL = new Set('們這個來時說會對發經過還沒問題開關門車東書買賣愛國學習為麼樣見長話讓現邊後裡種級頭實產');

// The script of a text (its pieces' strings) as the commonest of its telling characters: kana
// for Japanese, hangul for Korean, and the characters that differ between simplified and
// traditional Chinese; undefined when none is commoner than the rest.
export function textScript(strings) {
  const counts = { ja: 0, ko: 0, 'zh-Hans': 0, 'zh-Hant': 0 };
  for (const text of strings) {
    for (const c of text) {
      if (/[\u3040-\u30FF]/.test(c)) counts.ja += 1;
      else if (/[\uAC00-\uD7AF]/.test(c)) counts.ko += 1;
      else if (SIMPLIFIED.has(c)) counts['zh-Hans'] += 1;
      else if (TRADITIONAL.has(c)) counts['zh-Hant'] += 1;
    }
  }
  const [first, second] = Object.entries(counts).sort((a, b) => b[1] - a[1]);
  return first[1] > second[1] ? first[0] : undefined;
}

const isVisible = (item) => item.str.trim() !== '';

function median(values) {
  if (values.length === 0) return 0;
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function sizeOf(items) {
  return median(items.map((item) => item.size)) || 10;
}

function groupLines(items) {
  const sorted = items.slice().sort((a, b) => b.y - a.y || a.x - b.x);
  const lines = [];
  for (const item of sorted) {
    const line = lines[lines.length - 1];
    if (line && Math.abs(item.y - line.y) <= Math.max(1, item.size * 0.3)) line.items.push(item);
    else lines.push({ y: item.y, items: [item] });
  }
  for (const line of lines) line.items = layeredRuns(line.items.sort((a, b) => a.x - b.x));
  return lines;
}

// The pieces of a run between its blanks, each placed by the run's start and its mean advance
// per character.
function runPieces(run) {
  const chars = Array.from(run.str);
  const advance = run.width / Math.max(1, chars.length);
  const pieces = [];
  let blank = true;
  chars.forEach((ch, i) => {
    if (ch.trim() === '') blank = true;
    else if (blank) {
      pieces.push({ text: ch, x: run.x + i * advance, run, spaced: pieces.length > 0 });
      blank = false;
    } else pieces[pieces.length - 1].text += ch;
  });
  return pieces;
}

// Runs that do not overlap one another, in order; null when the group has more than two layers.
function twoLayers(runs) {
  const layers = [[], []];
  for (const run of runs) {
    const layer = layers.find((runs) => {
      const last = runs[runs.length - 1];
      return !last || run.x >= last.x + last.width - run.size * 0.25;
    });
    if (!layer) return null;
    layer.push(run);
  }
  return layers;
}

// A word processor draws the glyphs its font lacks with a fallback font, as a second run laid over
// blanks it leaves in the first. The two layers alternate: each blank of one holds the next piece
// of the other. When the pieces do not pair up so, they are placed by their estimated positions.
// A run drawn again over itself (an imitation of bold) counts once.
function overlaid(group) {
  const runs = group.filter(
    (run, i) =>
      !group.slice(0, i).some((o) => o.str === run.str && Math.abs(o.x - run.x) < run.size * 0.5),
  );
  const layers = twoLayers(runs);
  const [first, second] = (layers ?? [[], []]).map((layer) => layer.flatMap(runPieces));
  const paired = second.length > 0 && first.length - second.length in { 0: 1, 1: 1 };
  let text;
  if (paired) {
    text = first.flatMap((piece, i) => [piece.text, second[i]?.text ?? '']).join('');
  } else {
    const pieces = runs.flatMap(runPieces).sort((a, b) => a.x - b.x);
    const spaced = (piece, i) => i > 0 && piece.spaced && pieces[i - 1].run === piece.run;
    text = pieces.map((piece, i) => (spaced(piece, i) ? ' ' : '') + piece.text).join('');
  }
  const left = Math.min(...runs.map((run) => run.x));
  const right = Math.max(...runs.map((run) => run.x + run.width));
  return { ...runs[0], str: text, x: left, width: right - left };
}

// Runs of one line that overlap are read as one piece, their characters placed by position; a
// blank lying under another piece's letters marks no space.
function layeredRuns(items) {
  // The left edge of the next visible piece after each one.
  const nextX = [];
  for (let i = items.length - 1, x = Infinity; i >= 0; i--) {
    nextX[i] = x;
    if (isVisible(items[i])) x = items[i].x;
  }
  const groups = [];
  let right = -Infinity;
  let reach = -Infinity;
  items.forEach((item, i) => {
    if (!isVisible(item)) {
      const middle = item.x + item.width / 2;
      if (reach >= middle || nextX[i] <= middle) return;
      groups.push([item]);
      right = -Infinity;
      return;
    }
    reach = Math.max(reach, item.x + item.width);
    if (item.x < right - item.size * 0.25) {
      groups[groups.length - 1].push(item);
      right = Math.max(right, item.x + item.width);
    } else {
      groups.push([item]);
      right = item.x + item.width;
    }
  });
  return groups.map((group) => (group.length === 1 ? group[0] : overlaid(group)));
}

// A blank piece may be a real space between words or filler between cells: it only marks that
// a space stood there.
function segments(items, gapLimit) {
  const size = sizeOf(items);
  const found = [];
  let right = 0;
  let blank = false;
  for (const item of items) {
    const piece = item.str.trim();
    if (piece === '') {
      blank = true;
      continue;
    }
    const gap = item.x - right;
    const last = found[found.length - 1];
    right = item.x + item.width;
    if (!last || gap > gapLimit) found.push({ x: item.x, right, text: piece });
    else if (blank || gap > size * 0.25) last.text = `${last.text} ${piece}`.replace(/ {2,}/g, ' ');
    else last.text += piece;
    if (last && gap <= gapLimit) last.right = right;
    blank = false;
  }
  return found;
}

// Han, kana and their punctuation run on without spaces; other scripts wrap at spaces.
const UNSPACED =
  /[\u2E80-\u303F\u3040-\u30FF\u3100-\u9FFF\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFFEF\u{20000}-\u{3FFFF}]/u;

// Lines wrapped inside a cell join with a space, or with nothing next to CJK text or after a
// hyphen that broke a word.
function joinTexts(left, right) {
  if (left === '') return right;
  if (right === '') return left;
  const tight =
    UNSPACED.test(Array.from(left).pop()) || UNSPACED.test(Array.from(right)[0]) || /-$/.test(left);
  return tight ? left + right : `${left} ${right}`;
}

function cellText(items) {
  return groupLines(items)
    .map((line) => segments(line.items, Infinity)[0]?.text ?? '')
    .reduce(joinTexts, '');
}

function findHeader(lines) {
  for (let index = 0; index < lines.length; index++) {
    const line = lines[index];
    const cells = segments(line.items, sizeOf(line.items) * 0.8);
    if (cells.length >= 2 && isHeaderRow(cells.map((cell) => cell.text))) {
      return { index, y: line.y, columns: cells.map((cell) => ({ x: cell.x, name: cell.text })) };
    }
  }
  return null;
}

function titleAbove(lines, index) {
  if (index === 0) return '';
  const text = segments(lines[index - 1].items, Infinity)[0]?.text ?? '';
  if (PAGE_MARK.test(text)) return '';
  const labelled = /^[^:：]{1,8}[:：]\s*(\S.*)$/.exec(text);
  return (labelled ? labelled[1] : text).trim();
}

// Cells are set left-aligned under names that may be centred: a left edge that recurs down the
// page belongs to the column whose name is nearest it, and the column starts at the leftmost.
function bodyColumns(lines, columns, size) {
  const edges = lines
    .flatMap((line) => segments(line.items, size * 0.8).map((segment) => segment.x))
    .sort((a, b) => a - b);
  const starts = columns.map((column) => column.x);
  edges.forEach((edge, i) => {
    const recurs = Math.abs(edges[i - 1] - edge) <= 1 || Math.abs(edges[i + 1] - edge) <= 1;
    if (!recurs) return;
    let nearest = 0;
    columns.forEach((column, c) => {
      if (Math.abs(column.x - edge) < Math.abs(columns[nearest].x - edge)) nearest = c;
    });
    starts[nearest] = Math.min(starts[nearest], edge);
  });
  return starts;
}

function columnOf(item, starts, size) {
  let column = 0;
  starts.forEach((x, i) => {
    if (x <= item.x + size * 0.5) column = i;
  });
  return column;
}

// The column that starts every row: the first, unless a word column follows a reading or meaning
// column that may stand empty.
function keyColumn(columns) {
  const map = headerColumnMap(columns.map((column) => column.name));
  const first = columnRole(columns[0].name);
  return !map || map.front.length === 0 || first === 'front' || first === 'skip' ? 0 : map.front[0];
}

// The boundary between two rows has the cells' margins the lines wrapped inside a cell lack: in
// the keyless lines between two key lines, and the gaps around them, it is the gap clearly wider
// than the others (the index of the line below it), or -1 when no gap stands out.
function widestGap(gaps) {
  const sorted = gaps.slice().sort((a, b) => b - a);
  if (sorted.length < 2 || sorted[0] - sorted[1] < 0.3) return -1;
  return gaps.indexOf(sorted[0]);
}

// How the page sets cells in their rows, from where the widest gap of each run of keyless lines
// between two key lines falls: at its top (cells at the bottom: the spreadsheets' way), at its
// end (cells at the top), or inside it or as often at either side (cells in the middle, their
// lines on both sides of the key line). Fonts of other scripts set wider lines, so a row's own gap
// may mislead: a page leaning clearly one way is read that way throughout.
function cellSetting(splits, lengths) {
  let top = 0;
  let bottom = 0;
  let inner = false;
  splits.forEach((split, i) => {
    if (split === 0) bottom += 1;
    else if (split === lengths[i]) top += 1;
    else if (split > 0) inner = true;
  });
  if (inner || (top > 0 && bottom > 0 && Math.abs(top - bottom) * 3 <= top + bottom)) {
    return 'middle';
  }
  return top === bottom ? null : bottom > top ? 'bottom' : 'top';
}

// Each key line stands in one row with the keyless lines its cells wrap into: below it where
// cells are set at the top of their rows, above it where they are set at the bottom, on either
// side where they are set in the middle, as the gaps show; where they cannot tell, the pages
// before do, and on a first page keyless lines above the first key line show cells set at the
// bottom. Slack above a row's text (rows taller than their lines) may leave a gap as wide as a
// note's: a run of keyless lines that ends at a key line still belongs to a row. Gives whether
// each line begins a row, which rows a page break cut off at the page's end, and how cells sit
// as far as the pages tell.
function keyedStarts(lines, keyed, wraps, gaps, far, { carried, setting: before }) {
  const begins = lines.map((line, i) => i === 0 || keyed[i]);
  // A key cell's wrapped lines go with its first, and part the keyless lines around them.
  const cell = (i) => keyed[i] || wraps[i];
  // Runs of keyless lines between two key lines, as [first, end) with the key line at end.
  const blocks = [];
  lines.forEach((line, i) => {
    if (begins[i] || wraps[i]) return;
    const block = blocks[blocks.length - 1];
    if (block && block.end === i && gaps[i] <= far) block.end = i + 1;
    else blocks.push({ first: i, end: i + 1 });
  });
  const between = blocks.filter((b) => cell(b.first - 1) && keyed[b.end] && gaps[b.end] <= far);
  const splits = between.map((b) => widestGap(gaps.slice(b.first, b.end + 1)));
  const told = cellSetting(
    splits,
    between.map((b) => b.end - b.first),
  );
  const firstKey = keyed.indexOf(true);
  // A page's first and last rows may show their lines on one side only: cells the pages before
  // set in the middle stay there.
  const setting =
    (before === 'middle' ? before : told) ?? before ?? (firstKey > 0 && !carried ? 'bottom' : 'top');
  for (const b of blocks) {
    if (!between.includes(b) && gaps[b.first] > far) begins[b.first] = true;
  }
  between.forEach((b, i) => {
    // Under cells set at the top, lines far below a row stand apart from it (a note).
    if (setting === 'top' && gaps[b.first] > far) {
      begins[b.first] = true;
      return;
    }
    const split =
      setting === 'middle' && splits[i] >= 0 ? splits[i] : setting === 'top' ? b.end - b.first : 0;
    begins[b.end] = false;
    begins[b.first + split] = true;
  });
  // The gaps inside rows and between them, as the runs told apart show them: a row's margins
  // are as wide as the narrowest of the latter and wider than any of the former (a line of
  // another script alone may stand further from the line above it).
  const parted = between.flatMap((b, i) => (splits[i] < 0 ? [] : [{ ...b, split: splits[i] }]));
  const inside = parted.flatMap((b) =>
    gaps.slice(b.first, b.end + 1).filter((gap, j) => j !== b.split),
  );
  const apart = Math.min(...parted.map((b) => gaps[b.first + b.split]));
  // The line in [from, to) below a gap wider than the others there and as wide as rows' margins.
  const margin = (from, to) => {
    const at = to - from === 1 ? 0 : widestGap(gaps.slice(from, to));
    const gap = gaps[from + at];
    const wide = gap - 0.3 > Math.max(...inside) && gap + 0.3 >= apart;
    return at >= 0 && inside.length > 0 && wide ? from + at : -1;
  };
  // Keyless lines above the first key line belong to its row, unless they end a row the page
  // before broke off: under cells set at the top all of them, else those above a row's margins.
  if (firstKey > 0 && !begins.slice(1, firstKey).includes(true)) {
    const ending = setting === 'top' ? firstKey : carried ? margin(1, firstKey + 1) : -1;
    if (!carried || ending !== firstKey) begins[firstKey] = false;
    if (ending > 0 && ending < firstKey) begins[ending] = true;
  }
  // Keyless lines after the last key line, set apart from its row by a row's margins, begin the
  // row the page breaks off: on a page of cells set at the bottom all of them.
  const lastKey = lines.findLastIndex((line, i) => cell(i));
  const tail = blocks.find((b) => b.first === lastKey + 1 && !begins[b.first]);
  let broken = -1;
  if (lastKey >= 0 && tail && setting !== 'top') {
    broken = setting === 'bottom' ? tail.first : margin(tail.first, tail.end);
    if (broken >= 0) begins[broken] = true;
  }
  return { begins, broken, setting: before === 'middle' ? before : told ?? before };
}

// Where a key cell wraps, its next line starts with a word that would not have fitted after the
// line before it in the column, and stands closer to it than rows stand to each other (on a page
// whose rows and wrapped lines are set alike, only rules tell). A column whose widest line comes
// within a character of the next column is as wide as that line (the rest is the cells' padding).
// Gives, for each line, whether its key piece may carry on the key cell above, and whether it
// does.
function keyWraps(lines, keyPieces, next, size) {
  const widest = Math.max(...keyPieces.map((piece) => piece?.right ?? -Infinity));
  const limit = next - widest < size ? widest + 0.5 : next;
  let above = null;
  const mayWrap = keyPieces.map((piece) => {
    const before = above;
    if (piece) above = piece;
    // A line that fits whole after the one above is no wrap of it.
    if (!piece || !before || before.right + size + (piece.right - piece.x) <= limit) return false;
    const chars = Array.from(piece.text);
    const word = /^[\p{L}\p{M}'’-]+/u.exec(piece.text)?.[0] ?? chars[0];
    const first = UNSPACED.test(chars[0]) ? 1 : Array.from(word).length;
    const wide = ((piece.right - piece.x) / chars.length) * first;
    const space = UNSPACED.test(chars[0]) ? 0 : size * 0.25;
    return before.right + space + wide > limit;
  });
  const step = (i) => {
    for (let j = i - 1; j >= 0; j--) if (keyPieces[j]) return lines[j].y - lines[i].y;
    return Infinity;
  };
  const rowSteps = keyPieces.flatMap((piece, i) => (piece && !mayWrap[i] && i > 0 ? [step(i)] : []));
  const least = Math.min(...rowSteps);
  const wraps = mayWrap.map((may, i) => may && step(i) < least - Math.max(1, size * 0.1));
  return { mayWrap, wraps };
}

// A rule lies between two lines when it runs below the upper line's letters and above the lower
// line's, across the start of the key column.
function ruleBetween(rules, upper, lower, keyX, size) {
  return rules.some(
    (rule) =>
      rule.y < upper.y - size * 0.2 &&
      rule.y > lower.y + size * 0.6 &&
      rule.x0 <= keyX + size * 0.5 &&
      rule.x1 >= keyX + size,
  );
}

// A new row begins where the key column starts a new cell; on a page that rules its rows the
// rules bound them instead, whatever the key cells' wrapped lines. A line far below the one
// before it (a page number, a note under the table) starts a row of its own.
function rowStarts(lines, keyPieces, rules, column, size, before) {
  const gaps = lines.map((line, i) => (i === 0 ? 0 : lines[i - 1].y - line.y));
  const { mayWrap, wraps } = keyWraps(lines, keyPieces, column.limit, size);
  const keyed = keyPieces.map((piece, i) => piece !== null && !wraps[i]);
  const far = Math.max(size * 2.5, median(gaps.filter((gap, i) => keyed[i] && i > 0)) * 1.5);
  const ruled = lines.map((line, i) => i > 0 && ruleBetween(rules, lines[i - 1], line, column.x, size));
  const ruledCount = ruled.filter(Boolean).length;
  const cells = keyPieces.filter((piece, i) => piece && i > 0 && !mayWrap[i]).length;
  if (ruledCount > 0 && ruledCount * 2 >= cells) {
    const begins = ruled.map((r, i) => i === 0 || r || gaps[i] > far);
    // A band without a key cell ruled above and below at the page's end (a page number may
    // follow) is a row the page broke off; a note under the table has no rule below it.
    const last = ruled.lastIndexOf(true);
    const next = begins.findIndex((starts, i) => i > last && starts);
    const end = next < 0 ? lines.length : next;
    const keyless = !keyPieces.slice(last, end).some(Boolean);
    const closed = ruleBetween(rules, lines[end - 1], { y: -Infinity }, column.x, size);
    const broken = last > 0 && keyless && closed ? last : -1;
    return { begins, broken, setting: before.setting, keyed: keyPieces.map(Boolean) };
  }
  return { ...keyedStarts(lines, keyed, wraps, gaps, far, before), keyed };
}

// The text of each line in the key column with its left and right edges, or null.
function keyPiecesOf(lines, starts, key, size) {
  return lines.map((line) => {
    const items = line.items.filter((item) => columnOf(item, starts, size) === key);
    return segments(items, Infinity)[0] ?? null;
  });
}

// The page's rows of cell texts, the row a page break cut off at the page's end marked broken;
// whether the first of them carries on the last row of the page before (it has no key cell); and
// how cells sit in their rows. `before` tells whether the pages before gave rows and how their
// cells sat.
function tableRows(items, columns, rules, before) {
  const size = sizeOf(items);
  const lines = groupLines(items).filter((line) => line.items.some(isVisible));
  const starts = bodyColumns(lines, columns, size);
  const key = keyColumn(columns);
  const keyPieces = keyPiecesOf(lines, starts, key, size);
  const column = { x: starts[key], limit: starts[key + 1] ?? Infinity };
  const { begins, broken, setting, keyed } = rowStarts(lines, keyPieces, rules, column, size, before);
  const bands = [];
  lines.forEach((line, i) => {
    if (begins[i]) bands.push({ items: [], keyed: false, broken: i === broken });
    const band = bands[bands.length - 1];
    band.items.push(...line.items);
    band.keyed ||= keyed[i];
  });
  const rows = bands.map((band) => {
    const cells = columns.map(() => []);
    for (const item of band.items) cells[columnOf(item, starts, size)].push(item);
    const row = cells.map(cellText);
    if (band.broken) row.broken = true;
    return row;
  });
  return { rows, continues: before.carried && bands.length > 0 && !bands[0].keyed, setting };
}

function tsvCell(cell) {
  return cell.startsWith('"') || /[\t\n]/.test(cell) ? `"${cell.replace(/"/g, '""')}"` : cell;
}

// Page numbers and the stock footers and headers of office programs ("第 2 页 共 5 页",
// "Page 2 of 5", "- 2 -", "2 / 5"), alone in a row at a page's top or end.
const PAGE_MARK =
  /^(?:\d{1,4}|第\s*\d{1,4}\s*页(?:\s*[,，]?\s*共\s*\d{1,4}\s*页)?|page\s*\d{1,4}(?:\s*(?:of|\/)\s*\d{1,4})?|[-–—]\s*\d{1,4}\s*[-–—]|\d{1,4}\s*\/\s*\d{1,4})$/i;

function isPageMarkRow(row) {
  const filled = row.filter((cell) => cell !== '');
  return filled.length > 0 && PAGE_MARK.test(filled.join(' ').replace(/\s+/g, ' '));
}

// Rows with text, the page's own marks left out.
function keptRows(rows) {
  const kept = rows.filter((row) => row.some((cell) => cell !== ''));
  if (kept.length > 0 && isPageMarkRow(kept[kept.length - 1])) kept.pop();
  if (kept.length > 0 && isPageMarkRow(kept[0])) kept.shift();
  return kept;
}

const joinRows = (into, row) => {
  row.forEach((cell, i) => {
    into[i] = joinTexts(into[i], cell);
  });
};

export function pdfPagesToText(pages) {
  const table = [];
  const plain = [];
  let columns = null;
  let title = '';
  let setting = null;
  // The lines of a row the page before broke off before its key cell.
  let broken = null;
  for (const page of pages) {
    const shown = page.items.filter((item) => typeof item.str === 'string' && item.str !== '');
    // Radicals read in the language of their font, or else of their own text or the page's.
    let script = null;
    const items = shown.map((item) => {
      if (!RADICAL_RANGE.test(item.str)) return item;
      script ??= { lang: textScript(shown.map((other) => other.str)) };
      const lang = item.lang ?? textScript([item.str]) ?? script.lang;
      return { ...item, str: fixRadicals(item.str, lang) };
    });
    if (!items.some((item) => item.str.trim() !== '')) continue;
    const lines = groupLines(items);
    const header = findHeader(lines);
    if (header) {
      if (!columns) {
        table.push(header.columns.map((column) => column.name));
        title = titleAbove(lines, header.index);
      }
      // Margins can differ from page to page, so each header measures the columns anew.
      columns = header.columns;
    }
    if (!columns) {
      const limit = 2.5 * sizeOf(items);
      for (const line of lines) {
        const text = segments(line.items, limit).map((segment) => segment.text).join('\t');
        if (text !== '') plain.push(text);
      }
      continue;
    }
    const body = header ? items.filter((item) => item.y < header.y - item.size / 2) : items;
    const before = { carried: table.length > 1 || broken !== null, setting };
    const found = tableRows(body, columns, page.rules ?? [], before);
    setting = found.setting;
    const kept = keptRows(found.rows);
    if (broken && kept.length > 0) {
      // The row goes on with its key cell at the top of this page.
      joinRows(broken, kept.shift());
      kept.unshift(broken);
      broken = null;
    } else if (found.continues && kept.length > 0) {
      // A row the page before broke off after its key cell goes on at the top of this one.
      joinRows(table[table.length - 1], kept.shift());
    }
    if (kept.length > 0 && kept[kept.length - 1].broken) broken = kept.pop();
    table.push(...kept);
  }
  // A row broken off at the document's end has no key cell to go on with: its lines went with
  // the row above them.
  if (broken && table.length > 1) joinRows(table[table.length - 1], broken);
  if (columns && table.length > 1) {
    const lines = table.map((row) => row.map(tsvCell).join('\t'));
    const heading = title !== '' ? `# ${title}\n` : '';
    return { text: `${heading}${lines.join('\n')}\n`, kind: 'table', rows: table.length - 1 };
  }
  if (plain.length > 0) return { text: `${plain.join('\n')}\n`, kind: 'lines', rows: plain.length };
  return { text: '', kind: 'empty', rows: 0 };
}
