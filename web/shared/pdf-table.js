// Rebuilding text from the positioned pieces of a PDF: a word table whose header names known
// columns becomes tab-separated rows (pieces placed by their column and by the gaps between
// rows); any other page becomes lines in reading order, far-apart pieces separated by tabs.

import { isHeaderRow } from './parse-import.js';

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
  for (const line of lines) line.items.sort((a, b) => a.x - b.x);
  return lines;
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

function joinTexts(left, right) {
  if (left === '') return right;
  if (right === '') return left;
  const spaced = /[A-Za-z0-9,.;:!?)\]]$/.test(left) && /^[A-Za-z0-9([]/.test(right);
  return spaced ? `${left} ${right}` : left + right;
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

// The gap between lines wrapped inside a cell: the smallest gap of at least one size that
// recurs on the page (Infinity when none does).
function wrapPitch(gaps, size) {
  const sorted = gaps.filter((gap) => gap >= size).sort((a, b) => a - b);
  for (let i = 1; i < sorted.length; i++) {
    if (sorted[i] - sorted[i - 1] <= size * 0.1) return sorted[i - 1];
  }
  return Infinity;
}

// Lines wrapped inside a cell are 1.2 to 1.6 sizes apart; rows are further apart, by the cells'
// margins, though a table of one-line rows may set them less than two sizes apart. A row starts
// where the gap above a line is clearly wider than the page's wrapping pitch, or wider than any
// wrapping pitch.
function rowBands(items, size) {
  const lines = groupLines(items);
  const gaps = lines.slice(1).map((line, i) => lines[i].y - line.y);
  const limit = Math.min(wrapPitch(gaps, size) * 1.12, size * 1.7);
  const bands = [];
  lines.forEach((line, i) => {
    if (i > 0 && gaps[i - 1] <= limit) bands[bands.length - 1].push(...line.items);
    else bands.push([...line.items]);
  });
  return bands;
}

function tableRows(items, columns) {
  const size = sizeOf(items);
  return rowBands(items, size).map((band) => {
    const cells = columns.map(() => []);
    for (const item of band) {
      let column = 0;
      columns.forEach((candidate, i) => {
        if (candidate.x <= item.x + size * 0.5) column = i;
      });
      cells[column].push(item);
    }
    return cells.map(cellText);
  });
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
    const rows = tableRows(body, columns).filter((row) => row.some((cell) => cell !== ''));
    if (rows.length > 0 && isPageNumberRow(rows[rows.length - 1])) rows.pop();
    table.push(...rows);
  }
  if (columns && table.length > 1) {
    const lines = table.map((row) => row.map(tsvCell).join('\t'));
    const heading = title !== '' ? `# ${title}\n` : '';
    return { text: `${heading}${lines.join('\n')}\n`, kind: 'table', rows: table.length - 1 };
  }
  if (plain.length > 0) return { text: `${plain.join('\n')}\n`, kind: 'lines', rows: plain.length };
  return { text: '', kind: 'empty', rows: 0 };
}
