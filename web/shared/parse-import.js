// Turning pasted text and files into cards for the import dialog: file bytes to text, JSON decks,
// delimited tables, word lists, Markdown, question-and-answer text and Anki exports. The column
// names, header rule, JSON walk and card clean-up are the core's, so both sides agree.

import { cleanAccent } from './pitch.js';

export const MAX_CARDS_PER_IMPORT = 50000;

export const DELIMITER_LABELS = {
  auto: '自动识别',
  tab: 'Tab 制表符',
  comma: '逗号 ,',
  semicolon: '分号 ;',
  pipe: '竖线 |',
  dash: '短横线 " - "',
  colon: '冒号 :',
  equals: '等号 =',
  spaces: '两个以上空格',
  space: '第一个空格',
  smart: '英文 + 中文（智能切分）',
  none: '不分隔（整行作为正面）',
};

const CAPS = { front: 200, reading: 200, back: 2000, example: 1000, note: 2000 };
const NOTE_JOIN = ' · ';

const ROLE_NAMES = {
  front: [
    'front', 'word', 'term', 'q', 'question', 'title', 'name', 'key', 'headword', 'vocab',
    'vocabulary', 'expression', 'entry', 'lemma', 'phrase', 'kanji', 'hanzi', '单词', '词',
    '词语', '词汇', '词条', '生词', '术语', '正面', '问题', '题目', '标题', '知识点', '名称',
    '概念', '原文', '英文', '英语', '日文', '日语', '韩文', '韩语', '汉字', '表达', '短语',
    '词组', '惯用语', '句型', '單詞', '單字', '詞彙', '詞條', '生詞', '漢字', '単語', '語彙',
    '見出し語', '見出し', '表記', '表達', '表現', '短語', '詞組', '慣用語', '慣用句', '熟語',
    'フレーズ',
  ],
  reading: [
    'reading', 'pronunciation', 'pron', 'phonetic', 'phonetics', 'ipa', 'kana', 'hiragana',
    'furigana', 'yomi', 'yomigana', 'pinyin', 'zhuyin', 'jyutping', 'romaji', 'romanization',
    'transcription', '发音', '读音', '读法', '假名', '音标', '拼音', '注音', '罗马音', '罗马字',
    '發音', '讀音', '讀法', '音標', '羅馬音', '発音', '読み', '読み方', 'よみ', 'よみがな',
    'ふりがな', 'かな', '仮名', '振り仮名', 'ローマ字',
  ],
  pos: ['pos', 'part of speech', 'word class', '词性', '词类', '詞性', '詞類', '品詞'],
  back: [
    'back', 'meaning', 'meanings', 'definition', 'definitions', 'def', 'a', 'answer',
    'translation', 'trans', 'desc', 'description', 'content', 'value', 'explanation',
    'interpretation', 'gloss', '释义', '意思', '含义', '解释', '背面', '答案', '内容', '翻译',
    '译文', '中文', '中文释义', '中文意思', '中文翻译', '词义', '定义', '说明', '釋義', '解釋',
    '翻譯', '譯文', '詞義', '定義', '說明', '意味', '訳', '和訳', '翻訳', '日本語訳', '解釈',
    '語釈', '語義',
  ],
  example: [
    'example', 'examples', 'example sentence', 'sentence', 'sentences', 'usage', 'collocation',
    'collocations', '例句', '例子', '例文', '用例', '造句', '例', '范例', '範例', '用法', '搭配',
  ],
  note: [
    'note', 'notes', 'tip', 'hint', 'remark', 'remarks', 'extra', 'memo', 'comment', 'comments',
    'mnemonic', '备注', '笔记', '提示', '补充', '助记', '注释', '備註', '備考', '筆記', '註釋',
    '補充', '注釈', 'メモ',
  ],
  skip: ['no', 'no.', '#', '№', 'id', 'index', 'seq', '序号', '序號', '编号', '編號', '番号'],
};

const ALIASES = new Map();
for (const [role, names] of Object.entries(ROLE_NAMES)) {
  for (const name of names) ALIASES.set(name, role);
}

const LANGUAGE_PREFIX = /^(?:中文|汉语|漢語|英文|英语|英語|日文|日语|日語|日本語|韩文|韩语|韓文|韓語)の?/;
const BRACKET_SUFFIX = /\s*[（(【[][^（()）【】[\]]*[)）】\]]$/;
const TRAILING_MARKS = /[\s:：*＊]+$/;
const TRAILING_NUMBER = /\s*[0-9]{1,2}$/;
const CJK = /[\u2E80-\u9FFF\uF900-\uFAFF\u3040-\u30FF\uAC00-\uD7AF]/;
const READING_SPLIT = /^(\[[^\]]{1,60}\]|\/[^/\s][^/]{0,58}\/)\s+(\S[\s\S]*)$/;
const IPA = /^[[/][A-Za-z\u00C0-\u024F\u0250-\u02FF\u0300-\u036F\u0370-\u03FF .,'’()\-:]+[\]/]$/;
const POS_MARK = /^[[/][A-Za-z]{1,6}\.[\]/]$/;
const FOLDER_PART = /^[^\n\r\u2028\u2029]*[\\/]/;
const EXTENSION = /\.([A-Za-z0-9]+)$/;

// --- Column names and header rows -------------------------------------------------------------

function columnKey(name) {
  let key = String(name).trim().toLowerCase();
  if (ALIASES.has(key)) return key;
  key = key.replace(BRACKET_SUFFIX, '').replace(TRAILING_MARKS, '');
  if (ALIASES.has(key)) return key;
  const withoutNumber = key.replace(TRAILING_NUMBER, '');
  // A lone character left over ("例" of "例1") is too weak to name a column.
  if (withoutNumber.length > 1) key = withoutNumber;
  if (ALIASES.has(key)) return key;
  const withoutLanguage = key.replace(LANGUAGE_PREFIX, '');
  return ALIASES.has(withoutLanguage) ? withoutLanguage : key;
}

export function columnRole(name) {
  return ALIASES.get(columnKey(name)) ?? null;
}

// The column map of a header row, or null when the row holds a card rather than column names.
// Each role lists its columns in order; columns without a name, and the second and later front
// and reading columns, are notes.
export function headerColumnMap(cells) {
  const names = cells.map((cell) => String(cell ?? '').trim());
  const roles = names.map((name) => (name === '' ? null : columnRole(name)));
  const filled = names.filter((name) => name !== '').length;
  const known = roles.filter((role) => role !== null).length;
  if (known === 0 || (known < filled && !(known >= 2 && known >= filled * 0.6))) return null;
  for (let i = 0; i < names.length; i++) {
    if (roles[i] === null && Array.from(names[i]).length > 20) return null;
  }
  const scripts = new Map();
  for (let i = 0; i < names.length; i++) {
    const role = roles[i];
    if (role === null || role === 'skip') continue;
    const script = CJK.test(names[i]) ? 'cjk' : 'latin';
    if (scripts.has(role) && scripts.get(role) !== script) return null;
    scripts.set(role, script);
  }
  const assigned = roles.slice();
  if (!assigned.includes('front')) {
    const free = assigned.indexOf(null);
    if (free >= 0) assigned[free] = 'front';
  }
  if (!assigned.includes('back')) {
    const free = assigned.indexOf(null);
    if (free >= 0) assigned[free] = 'back';
  }
  if (!assigned.includes('front') && !assigned.includes('back')) return null;
  const map = { front: [], reading: [], pos: [], back: [], example: [], note: [], width: cells.length };
  for (let i = 0; i < assigned.length; i++) {
    const role = assigned[i];
    if (role === 'skip') continue;
    if (role === null || ((role === 'front' || role === 'reading') && map[role].length > 0)) {
      if (names[i] !== '' || role !== null) map.note.push(i);
      continue;
    }
    map[role].push(i);
  }
  return map;
}

export function isHeaderRow(cells) {
  return headerColumnMap(cells) !== null;
}

// --- JSON decks -------------------------------------------------------------------------------

export function flatten(value) {
  if (value === null || value === undefined) return '';
  if (Array.isArray(value)) return value.map(flatten).filter((t) => t !== '').join('；');
  if (typeof value === 'object') {
    return Object.values(value).map(flatten).filter((t) => t !== '').join(' ');
  }
  return String(value);
}

function takeField(fields, names) {
  for (const name of names) {
    if (!fields.has(name)) continue;
    const value = fields.get(name);
    if (value === null || value === '') continue;
    fields.delete(name);
    return flatten(value);
  }
  return '';
}

export function cardFromObject(item) {
  if (item === null || typeof item === 'boolean' || item === undefined) return null;
  if (typeof item === 'number' || typeof item === 'string') return { front: String(item) };
  if (Array.isArray(item)) {
    const parts = item.map(flatten);
    return {
      front: parts[0] ?? '',
      back: parts[1] ?? '',
      note: parts.slice(2).filter((t) => t !== '').join(NOTE_JOIN),
    };
  }
  if (typeof item !== 'object') return null;
  const fields = new Map();
  for (const [key, value] of Object.entries(item)) fields.set(key.trim().toLowerCase(), value);
  const card = {};
  card.front = takeField(fields, ROLE_NAMES.front);
  card.reading = takeField(fields, ROLE_NAMES.reading);
  card.accent = takeField(fields, ['accent']);
  const pos = takeField(fields, ROLE_NAMES.pos);
  card.back = takeField(fields, ROLE_NAMES.back);
  card.example = takeField(fields, ROLE_NAMES.example);
  card.note = takeField(fields, ROLE_NAMES.note);
  if (pos !== '') card.back = card.back === '' ? pos : `${pos} ${card.back}`;
  if (card.front === '') {
    const texts = [];
    for (const [name, value] of fields) {
      if (ALIASES.get(name) === 'skip') continue;
      const text = flatten(value);
      if (text !== '') texts.push(text);
    }
    let next = 0;
    if (next < texts.length) card.front = texts[next++];
    if (card.back === '' && next < texts.length) card.back = texts[next++];
    if (card.note === '' && next < texts.length) card.note = texts[next++];
  }
  return card;
}

function firstListOf(object) {
  for (const key of ['cards', 'items', 'words', 'data', 'list', 'entries', 'notes']) {
    if (Array.isArray(object[key])) return object[key];
  }
  return null;
}

function deckNameOf(object) {
  for (const key of ['name', 'title', 'deck']) {
    if (object[key] === undefined || object[key] === null) continue;
    return typeof object[key] === 'string' ? object[key].trim() : '';
  }
  return '';
}

// Raw cards of a JSON value, each handed to `sink` in order; false from the sink stops the walk.
function walkJson(value, sink) {
  let deckName = '';
  const walkDeck = (deck) => {
    if (Array.isArray(deck)) {
      for (const item of deck) {
        const card = cardFromObject(item);
        if (card && !sink(card)) return false;
      }
      return true;
    }
    if (deck === null || typeof deck !== 'object') return true;
    const list = firstListOf(deck);
    if (list) {
      if (deckName === '') deckName = deckNameOf(deck);
      return walkDeck(list);
    }
    for (const [key, entry] of Object.entries(deck)) {
      if (!sink({ front: key, back: flatten(entry) })) return false;
    }
    return true;
  };
  const isDeckFile = (v) => v !== null && typeof v === 'object' && Array.isArray(v.decks);
  if (!isDeckFile(value)) {
    walkDeck(value);
    return deckName;
  }
  const pending = [[value.decks, 0]];
  while (pending.length > 0) {
    const top = pending[pending.length - 1];
    if (top[1] === top[0].length) {
      pending.pop();
      continue;
    }
    const deck = top[0][top[1]++];
    if (isDeckFile(deck)) pending.push([deck.decks, 0]);
    else if (!walkDeck(deck)) break;
  }
  return '';
}

// --- Card clean-up ----------------------------------------------------------------------------

// NUL characters show as nothing and cut a text short wherever it passes as a C string: dropped.
function clean(text) {
  return String(text ?? '')
    .replace(/\u0000/g, '')
    .replace(/[\u00A0\u3000]/g, ' ')
    .trim();
}

function collapse(text) {
  return text.replace(/\s+/g, ' ');
}

function cleanBlock(text) {
  return clean(text).replace(/[ \t]+/g, ' ').replace(/\n{3,}/g, '\n\n');
}

function capText(text, cap) {
  if (text.length <= cap) return text;
  let end = cap - 1;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end) + '…';
}

export function normalizeCard(raw, { swap = false } = {}) {
  const card = {
    front: collapse(clean(raw.front)),
    reading: collapse(clean(raw.reading)),
    back: cleanBlock(raw.back),
    example: cleanBlock(raw.example),
    note: cleanBlock(raw.note),
  };
  if (card.front === '' && card.back !== '') {
    card.front = collapse(card.back);
    card.back = '';
  }
  if (card.front === '') return null;
  if (!raw.fromHeading && card.reading === '' && /^[A-Za-z]/.test(card.front)) {
    const split = READING_SPLIT.exec(card.back);
    if (split && IPA.test(split[1]) && !POS_MARK.test(split[1])) {
      card.reading = split[1];
      card.back = split[2];
    }
  }
  // Swapped before the caps, so that a long back moved to the front is capped as a front.
  if (swap && card.back !== '') {
    [card.front, card.back] = [collapse(card.back), card.front];
  }
  for (const field of Object.keys(CAPS)) card[field] = capText(card[field], CAPS[field]);
  const accent = cleanAccent(raw.accent);
  if (accent !== '') card.accent = accent;
  return card;
}

function deckNameFromFile(fileName) {
  return fileName.replace(FOLDER_PART, '').replace(EXTENSION, '').trim();
}

// Clean-up, duplicates and the card limit over raw cards arriving one by one.
function collector(options) {
  const result = { cards: [], duplicates: 0, truncated: false };
  const seen = new Set();
  const add = (raw) => {
    const card = normalizeCard(raw, options);
    if (!card) return true;
    const key = `${card.front}\u0000${card.back}`;
    if (seen.has(key)) {
      result.duplicates += 1;
      return true;
    }
    if (result.cards.length === MAX_CARDS_PER_IMPORT) {
      result.truncated = true;
      return false;
    }
    seen.add(key);
    result.cards.push(card);
    return true;
  };
  return { result, add };
}

export function cardsFromJson(value, fileName = '') {
  const { result, add } = collector({});
  let deckName = walkJson(value, add);
  if (deckName === '' && fileName !== '') deckName = deckNameFromFile(fileName);
  return { ...result, format: 'json', delimiter: null, deckName };
}

// --- Decoding ---------------------------------------------------------------------------------

export function decodeBytes(input) {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  const starts = (...lead) => lead.every((b, i) => bytes[i] === b);
  if (starts(0xef, 0xbb, 0xbf)) {
    return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes.subarray(3));
  }
  if (starts(0xff, 0xfe)) {
    return new TextDecoder('utf-16le', { ignoreBOM: true }).decode(bytes.subarray(2));
  }
  if (starts(0xfe, 0xff)) {
    return new TextDecoder('utf-16be', { ignoreBOM: true }).decode(bytes.subarray(2));
  }
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    // Not UTF-8: files saved by Notepad or Excel in Chinese.
  }
  try {
    return new TextDecoder('gb18030').decode(bytes);
  } catch {
    return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
  }
}

// --- Delimited text ---------------------------------------------------------------------------

// Without quotes the walk below is a plain split: one row per line, a final line feed ending
// the last row rather than starting an empty one.
function splitPlain(text, delimiter) {
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines.map((line) => line.split(delimiter));
}

function splitQuoted(text, delimiter, quotes) {
  if (!quotes || !text.includes('"')) return splitPlain(text, delimiter);
  const rows = [];
  let row = [];
  let field = '';
  let inQuotes = false;
  let fieldStart = true;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inQuotes) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i += 1;
      } else if (c === '"') {
        inQuotes = false;
      } else {
        field += c;
      }
    } else if (quotes && c === '"' && fieldStart) {
      inQuotes = true;
      fieldStart = false;
    } else if (c === delimiter) {
      row.push(field);
      field = '';
      fieldStart = true;
    } else if (c === '\n') {
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
      fieldStart = true;
    } else {
      field += c;
      if (c !== ' ') fieldStart = false;
    }
  }
  if (field !== '' || row.length > 0) {
    row.push(field);
    rows.push(row);
  }
  return inQuotes ? null : rows;
}

export function parseDelimited(text, delimiter) {
  // Unbalanced quotes (a line that merely begins with one) are read as ordinary characters.
  return splitQuoted(text, delimiter, true) ?? splitQuoted(text, delimiter, false);
}

// --- Lines ------------------------------------------------------------------------------------

const HEADING = /^(#{1,6})\s+(.+?)\s*#*\s*$/;
const TABLE_SEPARATOR = /^\|?\s*:?-{2,}:?\s*(?:\|\s*:?-{2,}:?\s*)*\|?$/;
const LIST_MARKER = /^(?:[-*+•·▪◦]\s+|\d{1,4}[.)]\s+|\d{1,4}、\s*|[（(]\d{1,4}[)）]\s*|[①-⑳]\s*)/;
const CHECKBOX = /^\[[ xX]\]\s+/;
const QUESTION = /^(?:Q|问题|题目|问)\s*\d*\s*[:：.、]\s*/i;
const ANSWER = /^(?:A|答案|答)\s*\d*\s*[:：.、]\s*/i;
const HTML_PRESENT =
  /<\/?(?:br|div|span|p|b|i|u|em|strong|font|ul|ol|li|sup|sub|a|img|h[1-6]|table|tr|td)\b[^<>]*>/i;
const ANKI_HEADER = /^#([a-z][a-z ]*):(.*)$/i;
const CLOZE = /\{\{c\d+::(.*?)(?:::[^}]*)?\}\}/g;
const SOUND = /\[sound:[^\]]*\]/g;

const CJK_RANGES = '\\u2E80-\\u9FFF\\uF900-\\uFAFF\\u3040-\\u30FF\\uAC00-\\uD7AF';
const POS_WORDS = '(?:n|v|vt|vi|adj|adv|prep|conj|pron|num|art|int|interj|aux|abbr|pl|a|ad|det)\\.';
const SMART = new RegExp(
  `^([A-Za-z][A-Za-z0-9'’.\\-]*(?: [A-Za-z0-9'’.\\-]+)*?)(\\s+)(?=${POS_WORDS}|[[/(（【]|[${CJK_RANGES}])`,
);
const SPLITTERS = {
  tab: /\t/g,
  comma: /\s*,\s*/g,
  semicolon: /\s*[;；]\s*/g,
  pipe: /\s*\|\s*/g,
  dash: /\s+(?:[-–—]{1,2}|——)\s+|\s*——\s*/g,
  colon: /\s*(?:：|:(?!\/\/)(?!\d))\s*/g,
  equals: /\s*(?<![=<>!])=(?![=>])\s*/g,
  spaces: /\s{2,}/g,
  space: /\s+/g,
};
const DETECT_ORDER = ['dash', 'colon', 'equals', 'pipe', 'comma', 'smart', 'spaces'];

// The first split of a line: not at its start and not reaching its end.
function firstSplit(line, key) {
  if (key === 'smart') {
    const found = SMART.exec(line);
    if (!found) return null;
    const at = found[1].length;
    return { index: at, parts: [found[1], line.slice(at + found[2].length)] };
  }
  const pattern = SPLITTERS[key];
  if (!pattern) return null;
  pattern.lastIndex = 0;
  for (const found of line.matchAll(pattern)) {
    if (found[0] === '') continue;
    const end = found.index + found[0].length;
    if (found.index > 0 && end < line.length) {
      return { index: found.index, parts: [line.slice(0, found.index), line.slice(end)] };
    }
  }
  return null;
}

function classify(raw) {
  const line = raw.trim();
  if (line === '') return { kind: 'blank' };
  if (TABLE_SEPARATOR.test(line) && line.includes('-')) {
    if (line.includes('|')) return { kind: 'separator' };
    if (/^-{3,}$/.test(line)) return { kind: 'blank' };
  }
  const heading = HEADING.exec(line);
  if (heading) return { kind: 'heading', level: heading[1].length, text: heading[2] };
  if (line.startsWith('|') && line.indexOf('|', 1) > 0) {
    const inner = line.replace(/^\|/, '').replace(/\|$/, '');
    return { kind: 'row', cells: inner.split('|').map((cell) => cell.trim()) };
  }
  let text = line.replace(/^>\s?/, '');
  const before = text;
  text = text.replace(LIST_MARKER, '').replace(CHECKBOX, '');
  return { kind: text !== before ? 'item' : 'text', text: text.trim() };
}

function sampleLines(classified) {
  const hasHeadings = classified.some((line) => line.kind === 'heading');
  const hasItems = classified.some((line) => line.kind === 'item');
  const structured = hasHeadings && hasItems;
  const wanted = structured ? ['item'] : ['item', 'text'];
  return {
    structured,
    sample: classified
      .filter((line) => wanted.includes(line.kind))
      .slice(0, 400)
      .map((line) => line.text),
  };
}

function mostFrequentShare(counts) {
  const tally = new Map();
  for (const count of counts) tally.set(count, (tally.get(count) ?? 0) + 1);
  return Math.max(...tally.values()) / counts.length;
}

export function detectDelimiter(lines) {
  const { sample } = sampleLines(lines.map(classify));
  if (sample.length === 0) return 'none';
  if (sample.filter((line) => line.includes('\t')).length >= sample.length / 2) return 'tab';
  const kept = [];
  for (const key of DETECT_ORDER) {
    let hits = 0;
    let indexSum = 0;
    const partCounts = [];
    for (const line of sample) {
      const split = firstSplit(line, key);
      if (!split) continue;
      hits += 1;
      indexSum += split.index;
      if (key === 'comma') partCounts.push(line.split(SPLITTERS.comma).length);
    }
    if (hits === 0) continue;
    // Commas are common in sentences: a table has the same number of fields on most lines.
    if (key === 'comma' && mostFrequentShare(partCounts) < 0.7) continue;
    const coverage = hits / sample.length;
    if (coverage >= 0.6) kept.push({ key, coverage, meanIndex: indexSum / hits });
  }
  if (kept.length === 0) return 'none';
  const best = Math.max(...kept.map((c) => c.coverage));
  const close = kept.filter((c) => c.coverage >= best - 0.25);
  close.sort((a, b) => a.meanIndex - b.meanIndex || b.coverage - a.coverage);
  return close[0].key;
}

function splitLine(line, key) {
  if (key === 'none') return [line];
  if (key === 'pipe') return line.split(/\s*\|\s*/).map((part) => part.trim());
  const split = firstSplit(line, key);
  return split ? split.parts.map((part) => part.trim()) : [line];
}

// --- Markdown marks and HTML ------------------------------------------------------------------

function removeInlineMarks(text) {
  return text
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]+)\]\([^)]*\)/g, '$1')
    .replace(/\*\*(?=\S)(.*?\S)\*\*/g, '$1')
    .replace(/~~(?=\S)(.*?\S)~~/g, '$1')
    .replace(/`([^`]+)`/g, '$1');
}

const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };

function decodeEntities(text) {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[A-Za-z]+);/g, (whole, body) => {
    if (body[0] === '#') {
      const code = body[1] === 'x' || body[1] === 'X' ? parseInt(body.slice(2), 16) : Number(body.slice(1));
      return code >= 1 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[body.toLowerCase()] ?? whole;
  });
}

function stripHtml(text) {
  const stripped = text
    .replace(/<(style|script)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, '')
    .replace(/<br\b[^>]*>/gi, ' ')
    .replace(/<\/(?:div|p|li|tr|h[1-6])\s*>(?=[ \t]*<)/gi, ' ')
    .replace(/<\/?[A-Za-z][^<>]*>/g, '');
  return decodeEntities(stripped);
}

// --- Anki header ------------------------------------------------------------------------------

const SEPARATOR_NAMES = {
  tab: 'tab', comma: 'comma', semicolon: 'semicolon', pipe: 'pipe', colon: 'colon', space: 'space',
};
const SEPARATOR_CHARS = { '\t': 'tab', ',': 'comma', ';': 'semicolon', '|': 'pipe', ':': 'colon' };

function readAnkiHeader(lines) {
  const header = { separator: null, html: false, dropColumns: [] };
  let count = 0;
  for (; count < lines.length; count++) {
    const found = ANKI_HEADER.exec(lines[count]);
    if (!found) break;
    const key = found[1].trim().toLowerCase();
    const raw = found[2];
    const value = raw.trim();
    if (key === 'separator') {
      header.separator =
        SEPARATOR_NAMES[value.toLowerCase()] ?? SEPARATOR_CHARS[raw] ?? SEPARATOR_CHARS[value] ?? null;
    } else if (key === 'html') {
      header.html = value.toLowerCase() === 'true';
    } else if (key.endsWith(' column')) {
      const column = Number(value);
      if (Number.isInteger(column) && column >= 1) header.dropColumns.push(column - 1);
    }
  }
  return { header, body: lines.slice(count) };
}

// --- Cards from rows and lines ----------------------------------------------------------------

function cellsAt(row, columns) {
  return columns.map((i) => row[i] ?? '').filter((cell) => cell !== '');
}

function cardByMap(row, map) {
  const pos = cellsAt(row, map.pos).join(' ');
  const meaning = cellsAt(row, map.back).join('；');
  const notes = cellsAt(row, map.note);
  for (let i = map.width; i < row.length; i++) if (row[i] !== '') notes.push(row[i]);
  return {
    front: cellsAt(row, map.front).join(' '),
    reading: cellsAt(row, map.reading).join(' '),
    back: pos !== '' && meaning !== '' ? `${pos} ${meaning}` : pos || meaning,
    example: cellsAt(row, map.example).join('\n'),
    note: notes.join(NOTE_JOIN),
  };
}

function cardByPosition(cells) {
  return {
    front: cells[0] ?? '',
    back: cells[1] ?? '',
    note: cells.slice(2).filter((cell) => cell !== '').join(NOTE_JOIN),
  };
}

function sameCells(a, b) {
  return a.length === b.length && a.every((cell, i) => cell === b[i]);
}

function cardsFromRows(rows, { header, dropColumns, add, setDeckName }) {
  const sections = [[]];
  for (const raw of rows) {
    const row = raw.filter((_, i) => !dropColumns.includes(i)).map((cell) => cell.trim());
    if (row.every((cell) => cell === '')) continue;
    const heading = row.length === 1 ? HEADING.exec(row[0]) : null;
    if (heading) {
      if (heading[1].length === 1) setDeckName(heading[2]);
      sections.push([]);
      continue;
    }
    sections[sections.length - 1].push(row);
  }
  let current = null;
  let first = true;
  for (const section of sections) {
    if (section.length === 0) continue;
    let start = 0;
    const map = header === false ? null : headerColumnMap(section[0]);
    if (map) {
      current = { cells: section[0], map };
      start = 1;
    } else if (first && header === true) {
      current = { cells: section[0], map: null };
      start = 1;
    }
    first = false;
    for (let i = start; i < section.length; i++) {
      const row = section[i];
      if (current && sameCells(row, current.cells)) continue;
      if (!add(current?.map ? cardByMap(row, current.map) : cardByPosition(row))) return;
    }
  }
}

function isQuestionText(lines) {
  const texts = lines.filter((line) => line.kind === 'text' || line.kind === 'item');
  const questions = texts.filter((line) => QUESTION.test(line.text)).length;
  const answers = texts.filter((line) => ANSWER.test(line.text)).length;
  return questions > 0 && answers > 0 && questions + answers >= texts.length / 2;
}

function questionCards(lines) {
  const cards = [];
  let card = null;
  let last = 'front';
  for (const line of lines) {
    if (line.kind !== 'text' && line.kind !== 'item') continue;
    if (QUESTION.test(line.text)) {
      card = { front: line.text.replace(QUESTION, ''), back: '' };
      cards.push(card);
      last = 'front';
    } else if (!card) {
      continue;
    } else if (ANSWER.test(line.text)) {
      const answer = line.text.replace(ANSWER, '');
      card.back = card.back === '' ? answer : `${card.back}\n${answer}`;
      last = 'back';
    } else if (last === 'front') {
      card.front = `${card.front} ${line.text}`;
    } else {
      card.back = `${card.back}\n${line.text}`;
    }
  }
  return cards;
}

function isShortList(body) {
  if (body.length >= 8) return true;
  if (body.length < 4) return false;
  return body.reduce((sum, line) => sum + line.length, 0) / body.length <= 15;
}

function cardsFromLines(lines, delimiter, { markdown }) {
  const mark = markdown ? removeInlineMarks : (text) => text;
  const cards = [];
  let heading = null;
  let firstHeading = null;
  let headingCount = 0;
  let tableRows = 0;
  let tableMap = null;
  const finishHeading = () => {
    if (!heading || heading.body.length === 0) return;
    const made = isShortList(heading.body)
      ? heading.body.map((line) => ({ front: line }))
      : [{ front: heading.text, back: heading.body.join('\n'), fromHeading: true }];
    cards.splice(heading.index, 0, ...made);
  };
  const structured = sampleLines(lines).structured;
  for (const line of lines) {
    if (line.kind !== 'row' && line.kind !== 'separator') {
      tableRows = 0;
      tableMap = null;
    }
    if (line.kind === 'blank') continue;
    if (line.kind === 'heading') {
      finishHeading();
      heading = { text: mark(line.text), body: [], level: line.level, index: cards.length };
      headingCount += 1;
      if (!firstHeading) firstHeading = heading;
    } else if (line.kind === 'separator') {
      if (tableRows === 1) tableMap = headerColumnMap(cards.pop().cells);
      tableRows = 0;
    } else if (line.kind === 'row') {
      const cells = line.cells.map(mark);
      tableRows += 1;
      const card = tableMap ? cardByMap(cells, tableMap) : cardByPosition(cells);
      card.cells = cells;
      cards.push(card);
    } else {
      const text = mark(line.text);
      const parts = splitLine(text, delimiter);
      if (line.kind === 'text' && heading && (structured || parts.length < 2)) {
        heading.body.push(text);
      } else {
        cards.push(cardByPosition(parts));
      }
    }
  }
  finishHeading();
  let deckName = '';
  if (firstHeading && firstHeading.level === 1 && firstHeading.body.length === 0 &&
      (cards.length > 0 || headingCount > 1)) {
    deckName = firstHeading.text;
  }
  return { cards, deckName };
}

function isMarkdownLike(lines, extension) {
  if (extension === 'md' || extension === 'markdown') return true;
  const content = lines.filter((line) => line.kind !== 'blank' && line.kind !== 'separator');
  if (content.length === 0) return false;
  return content.filter((line) => line.kind !== 'text').length >= content.length * 0.3;
}

function chooseDelimiter(option, anki, extension, body, lines) {
  if (option && option !== 'auto' && option in DELIMITER_LABELS) return option;
  if (anki.separator) return anki.separator;
  if (extension === 'csv') return 'comma';
  if (extension === 'tsv') return 'tab';
  if ((extension === 'xlsx' || extension === 'xlsm') && body.includes('\t')) return 'tab';
  return detectDelimiter(lines);
}

const TABLE_CHARACTERS = { tab: '\t', comma: ',', semicolon: ';' };

function parseText(text, options, extension, add) {
  const { header: anki, body: bodyLines } = readAnkiHeader(text.split('\n'));
  let body = bodyLines.join('\n');
  if (anki.html || HTML_PRESENT.test(body)) body = stripHtml(body);
  body = body.replace(CLOZE, '$1').replace(SOUND, '');
  const rawLines = body.split('\n');
  const delimiter = chooseDelimiter(options.delimiter, anki, extension, body, rawLines);
  let deckName = '';
  if (delimiter in TABLE_CHARACTERS) {
    if (delimiter === 'semicolon') body = body.replace(/；/g, ';');
    cardsFromRows(parseDelimited(body, TABLE_CHARACTERS[delimiter]), {
      header: options.header,
      dropColumns: anki.dropColumns,
      add,
      setDeckName: (name) => {
        if (deckName === '') deckName = name;
      },
    });
    return { format: 'table', delimiter, deckName };
  }
  const lines = rawLines.map(classify);
  const markdown = isMarkdownLike(lines, extension);
  if (markdown) {
    for (const line of lines) if (line.text !== undefined) line.text = removeInlineMarks(line.text);
  }
  if (isQuestionText(lines)) {
    for (const card of questionCards(lines)) if (!add(card)) break;
    return { format: 'qa', delimiter: null, deckName };
  }
  const made = cardsFromLines(lines, delimiter, { markdown });
  for (const card of made.cards) if (!add(card)) break;
  return { format: 'lines', delimiter, deckName: made.deckName };
}

export function parseImport(input, options = {}) {
  const settings = { delimiter: 'auto', header: 'auto', swap: false, fileName: '', ...options };
  const text = String(input ?? '').replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');
  const fileName = String(settings.fileName ?? '');
  const extension = (/\.([A-Za-z0-9]+)$/.exec(fileName)?.[1] ?? '').toLowerCase();
  const { result, add } = collector({ swap: settings.swap });
  let shape = null;
  if (extension === 'json' || /^\s*[[{]/.test(text)) {
    try {
      const value = JSON.parse(text);
      shape = { format: 'json', delimiter: null, deckName: walkJson(value, add) };
    } catch {
      shape = null;
    }
  }
  if (!shape) shape = parseText(text, settings, extension, add);
  let deckName = shape.deckName;
  if (deckName === '' && fileName !== '') deckName = deckNameFromFile(fileName);
  return { ...result, format: shape.format, delimiter: shape.delimiter, deckName };
}
