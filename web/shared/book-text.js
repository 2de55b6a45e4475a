// Book text in the pages: the visible text and width of ruby-marked paragraphs, their cut into
// the reading band's segments, and the word-by-word layout of one segment. The core library cuts
// the same paragraphs by the same rules; both must give the same segments.

import { isLetter, isLowerCaseLetter } from './letters.js';

export const RUBY_OPEN = '\ue000';
export const RUBY_SEP = '\ue001';
export const RUBY_CLOSE = '\ue002';

const RUBY_RE = /\ue000([^\ue000\ue001\ue002]*)\ue001([^\ue000\ue001\ue002]*)\ue002/g;
const MARKS_RE = /[\ue000\ue001\ue002]/g;
const SPACE = '\\t-\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff';
const SPACE_RE = new RegExp(`[${SPACE}]`);
const TRIM_RE = new RegExp(`^[${SPACE}]+|[${SPACE}]+$`, 'g');
const WIDE_RE =
  /[\u1100-\u11ff\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/;
const DIGIT_RE = /[0-9]/;

const TERMINATORS = '。！？!?…‥';
const CLOSERS = '”’」』）)】》〉］]〕｝}';
// German closes „ with “ and ‚ with ‘, and sets guillemets either way round; English opens with
// the same “ and ‘.
const GERMAN_CLOSERS = '“‘«»';
const STRAIGHT_QUOTES = '"\'';
const CLAUSE_MARKS = '，、；：,;:';
const MIN_WIDTH = 5;
const OVERFLOW = 1.15;
// Word boundaries of a long clause are asked for this many units at a time, as the core does.
const WORD_WINDOW = 16384;
// A sentence that runs on is handed over in pieces at the same points as in the core: past
// SENTENCE_REACH units at the next space or clause mark, past SENTENCE_REACH + CUT_REACH before
// any unit that may begin a line.
const SENTENCE_REACH = 4096;
const CUT_REACH = 1024;
// Units the period test looks back over: one more than the longest abbreviation.
const WORD_REACH = 7;
// A German date writes its day as an ordinal: "am 3. Oktober".
const GERMAN_MONTHS = new Set([
  'Januar', 'Jänner', 'Februar', 'März', 'April', 'Mai', 'Juni', 'Juli', 'August', 'September',
  'Oktober', 'November', 'Dezember',
]);
const MONTH_REACH = 10;

const ABBREVIATIONS = new Set([
  'mr', 'mrs', 'ms', 'dr', 'prof', 'sr', 'jr', 'st', 'mt', 'vs', 'etc', 'no', 'fig', 'gen', 'col',
  'lt', 'capt', 'sgt', 'rev', 'hon', 'mme', 'mlle', 'inc', 'ltd', 'co', 'vol', 'pp', 'ca', 'approx',
  'e.g', 'i.e', 'a.m', 'p.m', 'u.s', 'u.k',
]);

const JA_ATTACHED = new Set([
  'から', 'まで', 'より', 'です', 'ます', 'でし', 'まし', 'ない', 'たい', 'だけ', 'ので', 'のに',
  'など', 'って', 'では', 'には', 'とは', 'にも', 'でも', 'へは', 'ある', 'いる', 'する', 'した',
  'して', 'だっ', 'たら', 'なら', 'れる', 'られ', 'せる', 'ながら', 'けど', 'けれど',
]);

export function plainText(text) {
  return String(text).replace(RUBY_RE, '$1').replace(MARKS_RE, '');
}

function trim(text) {
  return text.replace(TRIM_RE, '');
}

function isWideChar(codePoint) {
  return codePoint > 0xffff || WIDE_RE.test(String.fromCodePoint(codePoint));
}

function charWidth(codePoint) {
  return isWideChar(codePoint) ? 1 : 0.5;
}

export function textWidth(text) {
  let width = 0;
  for (const ch of plainText(text)) width += charWidth(ch.codePointAt(0));
  return width;
}

function isWide(text) {
  return text.length > 1 || WIDE_RE.test(text);
}

function toUnits(text) {
  const units = [];
  let i = 0;
  while (i < text.length) {
    const codePoint = text.codePointAt(i);
    const ch = String.fromCodePoint(codePoint);
    if (ch === RUBY_SEP || ch === RUBY_CLOSE) {
      i += 1;
      continue;
    }
    if (ch === RUBY_OPEN) {
      const sep = text.indexOf(RUBY_SEP, i + 1);
      const close = text.indexOf(RUBY_CLOSE, i + 1);
      if (sep < 0 || close < 0 || sep > close) {
        i += 1;
        continue;
      }
      const base = text.slice(i + 1, sep);
      const t = text.slice(i, close + 1);
      const reading = text.slice(sep + 1, close);
      i = close + 1;
      if (base) units.push({ t, p: base, w: textWidth(base), reading });
      continue;
    }
    units.push({ t: ch, p: ch, w: charWidth(codePoint) });
    i += ch.length;
  }
  return units;
}

// The rules that depend on the text's language.
function rulesFor(lang) {
  const text = String(lang || '');
  return { german: text === 'de' || text.startsWith('de-'), japanese: text.startsWith('ja') };
}

const inSet = (unit, set) => set.includes(unit.p);
const holdsSpace = (unit) => SPACE_RE.test(unit.p);
const isCloser = (unit, rules) =>
  inSet(unit, CLOSERS) || (rules.german && inSet(unit, GERMAN_CLOSERS));
const noBreakBefore = (unit, rules) =>
  inSet(unit, TERMINATORS) || isCloser(unit, rules) || inSet(unit, CLAUSE_MARKS);
const holdsCodePoint = (text, test) => Array.from(text).some((ch) => test(ch.codePointAt(0)));
// Letters of alphabets make words that end in abbreviation periods; a Chinese, Japanese or Korean
// character before a period is no initial.
const holdsWordLetter = (unit) =>
  holdsCodePoint(unit.p, (c) => c === 0x2e || (isLetter(c) && !isWideChar(c)));
const isDigitUnit = (unit) => /^[0-9]$/.test(unit.p);
const unitsWidth = (units) => units.reduce((sum, unit) => sum + unit.w, 0);
const joined = (units) => units.map((unit) => unit.t).join('');

function startsMonth(units, k) {
  let word = '';
  let n = 0;
  for (; n < MONTH_REACH && k < units.length && holdsCodePoint(units[k].p, isLetter); n += 1) {
    word += units[k].p;
    k += 1;
  }
  return (k >= units.length || !holdsCodePoint(units[k].p, isLetter)) && GERMAN_MONTHS.has(word);
}

// One or two digits standing alone before the period at i: a day.
function numberBefore(units, i) {
  let digits = 0;
  while (digits < 3 && i - digits - 1 >= 0 && isDigitUnit(units[i - digits - 1])) digits += 1;
  const before = units[i - digits - 1];
  return digits >= 1 && digits <= 2 && !(before && (DIGIT_RE.test(before.p) || holdsWordLetter(before)));
}

function abbreviationOrInitial(units, i) {
  let word = '';
  let back = 1;
  for (; back <= WORD_REACH && i - back >= 0 && holdsWordLetter(units[i - back]); back += 1) {
    word = units[i - back].p + word;
  }
  if (back > WORD_REACH) return false;
  if (ABBREVIATIONS.has(word.toLowerCase())) return true;
  const chars = Array.from(word);
  return chars.length === 1 && isLetter(chars[0].codePointAt(0));
}

function periodEndsSentence(units, i, rules) {
  let k = i + 1;
  while (k < units.length && units[k].p === '.') k += 1;
  while (k < units.length && (isCloser(units[k], rules) || inSet(units[k], STRAIGHT_QUOTES))) {
    k += 1;
  }
  if (k >= units.length) return true;
  if (!holdsSpace(units[k])) return isWide(units[k].p);
  while (k < units.length && holdsSpace(units[k])) k += 1;
  if (k >= units.length) return true;
  if (holdsCodePoint(units[k].p, isLowerCaseLetter)) return false;
  if (rules.german && startsMonth(units, k) && numberBefore(units, i)) return false;
  return !abbreviationOrInitial(units, i);
}

// May a sentence begun at unit `start`, which has not ended before unit `next`, be cut there?
function runsTooLong(units, start, next, rules) {
  const since = next - start;
  if (since < SENTENCE_REACH || next >= units.length || noBreakBefore(units[next], rules)) {
    return false;
  }
  return (
    since >= SENTENCE_REACH + CUT_REACH ||
    holdsSpace(units[next]) ||
    (inSet(units[next - 1], CLAUSE_MARKS) && !DIGIT_RE.test(units[next].p))
  );
}

export function splitSentences(text, lang = 'zh-CN') {
  const rules = rulesFor(lang);
  const units = toUnits(String(text));
  const sentences = [];
  const emit = (from, to) => {
    const sentence = trim(joined(units.slice(from, to)));
    if (sentence) sentences.push(sentence);
  };
  let start = 0;
  let i = 0;
  while (i < units.length) {
    const ends =
      inSet(units[i], TERMINATORS) || (units[i].p === '.' && periodEndsSentence(units, i, rules));
    if (!ends) {
      i += 1;
      if (runsTooLong(units, start, i, rules)) {
        emit(start, i);
        start = i;
      }
      continue;
    }
    let j = i + 1;
    while (j < units.length && (inSet(units[j], TERMINATORS) || units[j].p === '.')) j += 1;
    while (j < units.length && isCloser(units[j], rules)) j += 1;
    if (
      j < units.length &&
      inSet(units[j], STRAIGHT_QUOTES) &&
      (j + 1 >= units.length || holdsSpace(units[j + 1]))
    ) {
      j += 1;
    }
    emit(start, j);
    start = j;
    i = j;
  }
  emit(start, units.length);
  return sentences;
}

const segmenters = new Map();

// The webview's word segmenter for the language's primary subtag, kept for the page's life;
// null when it has none.
function wordSegmenter(lang) {
  const primary = String(lang || '').split('-')[0] || 'zh';
  if (!segmenters.has(primary)) {
    let segmenter = null;
    try {
      if (typeof Intl.Segmenter === 'function') {
        segmenter = new Intl.Segmenter(primary, { granularity: 'word' });
      }
    } catch {
      segmenter = null;
    }
    segmenters.set(primary, segmenter);
  }
  return segmenters.get(primary);
}

function attaches(segment) {
  const chars = Array.from(segment);
  if (!chars.every((ch) => ch >= '\u3040' && ch <= '\u309f')) return false;
  return chars.length === 1 || JA_ATTACHED.has(segment);
}

function isJapanese(lang) {
  return rulesFor(lang).japanese;
}

// Word starts among the units from `first` on, at most WORD_WINDOW of them; null without a
// segmenter for the language, when every position qualifies.
function wordStarts(units, first, lang) {
  const segmenter = wordSegmenter(lang);
  if (!segmenter) return null;
  const starts = new Map();
  let text = '';
  const end = Math.min(units.length, first + WORD_WINDOW);
  for (let index = first; index < end; index += 1) {
    starts.set(text.length, index);
    text += units[index].p;
  }
  const allowed = new Set();
  for (const { index, segment } of segmenter.segment(text)) {
    if (!starts.has(index)) continue;
    if (isJapanese(lang) && attaches(segment)) continue;
    allowed.add(starts.get(index));
  }
  return allowed;
}

function hardSplit(units, limit, lang) {
  const rules = rulesFor(lang);
  const total = unitsWidth(units);
  const target = total / Math.ceil(total / limit);
  const anyWide = units.some((unit) => isWide(unit.p));
  let windowFirst = -1;
  let windowStarts = null;
  const allowed = (index) => {
    if (!anyWide) return false;
    const first = Math.floor(index / WORD_WINDOW) * WORD_WINDOW;
    if (first !== windowFirst) {
      windowFirst = first;
      windowStarts = wordStarts(units, first, lang);
    }
    return windowStarts === null || windowStarts.has(index);
  };
  const pieces = [];
  let start = 0;
  let width = 0;
  let last = -1;
  for (let i = 0; i < units.length; i += 1) {
    // A run with no break in it (a long word, a web address) is cut where it reaches the limit,
    // as the band can show no more of it at once.
    if (last < 0 && i > start && width + units[i].w > limit && !noBreakBefore(units[i], rules)) {
      pieces.push(units.slice(start, i));
      start = i;
      width = 0;
    }
    width += units[i].w;
    if (i + 1 === units.length) break;
    const possible =
      (units[i].p === ' ' || ((isWide(units[i].p) || isWide(units[i + 1].p)) && allowed(i + 1))) &&
      !noBreakBefore(units[i + 1], rules);
    if (possible) last = i + 1;
    if (last >= 0 && ((width >= target && last === i + 1) || (width > limit && last > start))) {
      pieces.push(units.slice(start, last));
      start = last;
      width = unitsWidth(units.slice(start, i + 1));
      last = -1;
    }
  }
  pieces.push(units.slice(start));
  return pieces;
}

function splitLong(units, limit, lang) {
  const rules = rulesFor(lang);
  const clauses = [];
  let clause = [];
  let i = 0;
  while (i < units.length) {
    const unit = units[i];
    clause.push(unit);
    i += 1;
    const digitMark =
      (unit.p === ',' || unit.p === ':') &&
      i >= 2 &&
      i < units.length &&
      DIGIT_RE.test(units[i - 2].p) &&
      DIGIT_RE.test(units[i].p);
    if (!inSet(unit, CLAUSE_MARKS) || digitMark) continue;
    while (i < units.length && isCloser(units[i], rules)) {
      clause.push(units[i]);
      i += 1;
    }
    clauses.push(clause);
    clause = [];
  }
  if (clause.length) clauses.push(clause);
  const pieces = [];
  for (const part of clauses) {
    if (unitsWidth(part) <= limit) pieces.push(part);
    else pieces.push(...hardSplit(part, limit, lang));
  }
  const total = unitsWidth(units);
  const target = Math.min(limit, (total / Math.ceil(total / limit)) * OVERFLOW);
  const chunks = [];
  let current = [];
  let currentWidth = 0;
  for (const piece of pieces) {
    const width = unitsWidth(piece);
    if (current.length && currentWidth + width > target) {
      chunks.push(current);
      current = [];
      currentWidth = 0;
    }
    current.push(...piece);
    currentWidth += width;
  }
  if (current.length) chunks.push(current);
  return chunks.map((chunk) => trim(joined(chunk))).filter(Boolean);
}

function lastChar(text) {
  const chars = Array.from(text);
  return chars.length ? chars[chars.length - 1] : '';
}

function isWideCodePoint(ch) {
  return ch !== '' && isWideChar(ch.codePointAt(0));
}

export function segmentParagraph(paragraph, chunk, lang = 'zh-CN') {
  const limit = !chunk ? 32 : Math.max(8, chunk);
  const merged = [];
  let lastWidth = 0;
  for (const sentence of splitSentences(paragraph, lang)) {
    const width = textWidth(sentence);
    if (
      merged.length &&
      (lastWidth < MIN_WIDTH || width < MIN_WIDTH) &&
      lastWidth + width <= limit
    ) {
      const last = merged[merged.length - 1];
      const tight =
        isWideCodePoint(lastChar(plainText(last))) ||
        isWideCodePoint(Array.from(plainText(sentence))[0] || '');
      merged[merged.length - 1] = last + (tight ? '' : ' ') + sentence;
      lastWidth = textWidth(merged[merged.length - 1]);
      continue;
    }
    merged.push(sentence);
    lastWidth = width;
  }
  const segments = [];
  for (const sentence of merged) {
    if (textWidth(sentence) <= limit * OVERFLOW) segments.push(sentence);
    else segments.push(...splitLong(toUnits(sentence), limit, lang));
  }
  return segments;
}

export function emphasisLength(word) {
  const chars = Array.from(String(word));
  if (chars.some((ch) => isWideChar(ch.codePointAt(0)))) return chars.length >= 2 ? 1 : 0;
  return Math.max(1, Math.ceil(chars.length * 0.4));
}

// Words of a visible text: the webview's segmenter, or runs of letters, digits, apostrophes and
// hyphens and single other characters.
function words(text, lang) {
  const segmenter = wordSegmenter(lang);
  if (segmenter) {
    return Array.from(segmenter.segment(text), ({ index, segment, isWordLike }) => ({
      start: index,
      end: index + segment.length,
      wordLike: Boolean(isWordLike),
    }));
  }
  return Array.from(text.matchAll(/[\p{L}\p{N}'’-]+|[^]/gu), (match) => ({
    start: match.index,
    end: match.index + match[0].length,
    wordLike: !WIDE_RE.test(match[0]) && /[\p{L}\p{N}]/u.test(match[0]),
  }));
}

export function layoutPieces(segment, lang = 'zh-CN', options = {}) {
  const units = toUnits(String(segment));
  let offset = 0;
  for (const unit of units) {
    unit.start = offset;
    offset += unit.p.length;
  }
  const text = units.map((unit) => unit.p).join('');
  const found = words(text, lang);
  // A ruby group never straddles two words: the words it reaches into are merged.
  const merged = [];
  for (let k = 0; k < found.length; k += 1) {
    const word = { ...found[k] };
    for (;;) {
      const reach = units
        .filter((unit) => unit.start >= word.start && unit.start < word.end)
        .reduce((end, unit) => Math.max(end, unit.start + unit.p.length), word.end);
      if (reach <= word.end || k + 1 >= found.length) break;
      k += 1;
      word.end = found[k].end;
      word.wordLike = true;
    }
    merged.push(word);
  }
  const pieces = [];
  for (const word of merged) {
    const inside = units.filter((unit) => unit.start >= word.start && unit.start < word.end);
    if (!inside.length) continue;
    const wordText = text.slice(word.start, word.end);
    const cjk = word.wordLike && Array.from(wordText).some((ch) => isWideChar(ch.codePointAt(0)));
    const previous = pieces[pieces.length - 1];
    const gap = cjk && Boolean(previous?.cjk) && !(isJapanese(lang) && attaches(wordText));
    const boldCount = options.emphasis && word.wordLike ? emphasisLength(wordText) : 0;
    const parts = [];
    let counted = 0;
    for (const unit of inside) {
      const bold = counted < boldCount;
      counted += Array.from(unit.p).length;
      const last = parts[parts.length - 1];
      if (unit.reading !== undefined) {
        parts.push(bold ? { text: unit.p, reading: unit.reading, bold } : { text: unit.p, reading: unit.reading });
      } else if (last && last.reading === undefined && Boolean(last.bold) === bold) {
        last.text += unit.p;
      } else {
        parts.push(bold ? { text: unit.p, bold } : { text: unit.p });
      }
    }
    pieces.push({ word: word.wordLike, cjk, gap, parts });
  }
  return pieces;
}
