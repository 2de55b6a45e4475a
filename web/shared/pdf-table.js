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

// Some PDFs (pages printed by a browser among them) draw ideographs such as 一, 音, 长 and 门
// with radical code points, which would match neither column names nor searches.
export function fixRadicals(text) {
  return String(text).replace(/[\u2E80-\u2FDF]/g, (c) => RADICALS.get(c) ?? c.normalize('NFKC'));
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
    if (!last || gap > gapLimit) found.push({ x: item.x, text: piece });
    else if (blank || gap > size * 0.25) last.text = `${last.text} ${piece}`.replace(/ {2,}/g, ' ');
    else last.text += piece;
    right = item.x + item.width;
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

// Each key line stands in one row with the keyless lines its cells wrap into: below it where
// cells are set at the top of their rows, above it where they are set at the bottom (the
// spreadsheets' way). The gaps show which; where they cannot tell, the pages before do, and
// on a first page keyless lines above the first key line show cells set at the bottom. Gives
// whether each line begins a row, and whether cells sit at the bottom as far as the pages tell.
function keyedStarts(lines, keyed, gaps, far, { carried, bottom: before }) {
  const begins = lines.map((line, i) => i === 0 || gaps[i] > far || keyed[i]);
  // Runs of keyless lines between two key lines, as [first, end) with the key line at end.
  const blocks = [];
  lines.forEach((line, i) => {
    if (begins[i]) return;
    const block = blocks[blocks.length - 1];
    if (block && block.end === i) block.end = i + 1;
    else blocks.push({ first: i, end: i + 1 });
  });
  const between = blocks.filter((b) => keyed[b.first - 1] && keyed[b.end] && gaps[b.end] <= far);
  const splits = between.map((b) => widestGap(gaps.slice(b.first, b.end + 1)));
  const inner = splits.some((split, i) => split > 0 && split < between[i].end - between[i].first);
  const votes = splits.reduce((sum, split) => sum + (split === 0 ? 1 : split > 0 ? -1 : 0), 0);
  const firstKey = keyed.indexOf(true);
  const told = inner || votes !== 0;
  // Cells set in the middle of their rows count as set at the bottom for the lines above the
  // first key line.
  const bottom = inner || (votes !== 0 ? votes > 0 : (before ?? (firstKey > 0 && !carried)));
  between.forEach((b, i) => {
    // Fonts of other scripts set wider lines, so a row's own gap may mislead; only cells set in
    // the middle of their rows are split gap by gap.
    const split = inner && splits[i] >= 0 ? splits[i] : bottom ? 0 : b.end - b.first;
    begins[b.end] = false;
    begins[b.first + split] = true;
  });
  // Keyless lines above the first key line belong to its row, unless they end a row the page
  // before broke off.
  if (firstKey > 0 && !begins.slice(1, firstKey).includes(true) && (bottom || !carried)) {
    begins[firstKey] = false;
  }
  return { begins, bottom: told ? bottom : before };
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
// rules bound them instead, so a key cell may wrap too. A line far below the one before it (a
// page number, a note under the table) starts a row of its own.
function rowStarts(lines, keyed, rules, keyX, size, before) {
  const gaps = lines.map((line, i) => (i === 0 ? 0 : lines[i - 1].y - line.y));
  const far = Math.max(size * 2.5, median(gaps.filter((gap, i) => keyed[i] && i > 0)) * 1.5);
  const ruled = lines.map((line, i) => i > 0 && ruleBetween(rules, lines[i - 1], line, keyX, size));
  const ruledCount = ruled.filter(Boolean).length;
  if (ruledCount > 0 && ruledCount * 2 >= keyed.filter((k, i) => k && i > 0).length) {
    return { begins: ruled.map((r, i) => i === 0 || r || gaps[i] > far), bottom: before.bottom };
  }
  return keyedStarts(lines, keyed, gaps, far, before);
}

// The page's rows of cell texts; whether the first of them carries on the last row of the
// page before (it has no key cell); and whether cells sit at the bottom of their rows.
// `before` tells whether the pages before gave rows and how their cells sat.
function tableRows(items, columns, rules, before) {
  const size = sizeOf(items);
  const lines = groupLines(items).filter((line) => line.items.some(isVisible));
  const starts = bodyColumns(lines, columns, size);
  const key = keyColumn(columns);
  const keyed = lines.map((line) =>
    line.items.some((item) => isVisible(item) && columnOf(item, starts, size) === key),
  );
  const { begins, bottom } = rowStarts(lines, keyed, rules, starts[key], size, before);
  const bands = [];
  lines.forEach((line, i) => {
    if (begins[i]) bands.push({ items: [], keyed: false });
    const band = bands[bands.length - 1];
    band.items.push(...line.items);
    band.keyed ||= keyed[i];
  });
  const rows = bands.map((band) => {
    const cells = columns.map(() => []);
    for (const item of band.items) cells[columnOf(item, starts, size)].push(item);
    return cells.map(cellText);
  });
  return { rows, continues: before.carried && bands.length > 0 && !bands[0].keyed, bottom };
}

function tsvCell(cell) {
  return cell.startsWith('"') || /[\t\n]/.test(cell) ? `"${cell.replace(/"/g, '""')}"` : cell;
}

function isPageNumberRow(row) {
  const filled = row.filter((cell) => cell !== '');
  return filled.length === 1 && /^\d{1,4}$/.test(filled[0]);
}

export function pdfPagesToText(pages) {
  const table = [];
  const plain = [];
  let columns = null;
  let title = '';
  let bottom = null;
  for (const page of pages) {
    const items = page.items
      .filter((item) => typeof item.str === 'string' && item.str !== '')
      .map((item) => ({ ...item, str: fixRadicals(item.str) }));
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
    const before = { carried: table.length > 1, bottom };
    const { rows, continues, bottom: sitting } = tableRows(body, columns, page.rules ?? [], before);
    bottom = sitting;
    const kept = rows.filter((row) => row.some((cell) => cell !== ''));
    if (kept.length > 0 && isPageNumberRow(kept[kept.length - 1])) kept.pop();
    // A row the page before broke off goes on at the top of this one.
    if (continues && kept.length > 0) {
      const last = table[table.length - 1];
      kept.shift().forEach((cell, i) => {
        last[i] = joinTexts(last[i], cell);
      });
    }
    table.push(...kept);
  }
  if (columns && table.length > 1) {
    const lines = table.map((row) => row.map(tsvCell).join('\t'));
    const heading = title !== '' ? `# ${title}\n` : '';
    return { text: `${heading}${lines.join('\n')}\n`, kind: 'table', rows: table.length - 1 };
  }
  if (plain.length > 0) return { text: `${plain.join('\n')}\n`, kind: 'lines', rows: plain.length };
  return { text: '', kind: 'empty', rows: 0 };
}
