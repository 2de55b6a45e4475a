// Book text in the pages: the visible text and width of ruby-marked paragraphs, their cut into
// the reading band's segments, and the word-by-word layout of one segment. The core library cuts
// the same paragraphs by the same rules; both must give the same segments.

import { isLetter, isLowerCaseLetter } from './letters.js';

export const RUBY_OPEN = '\ue000';
export const RUBY_SEP = '\ue001';
export const RUBY_CLOSE = '\ue002';

const RUBY_RE = /\ue000([^\ue000\ue001\ue002]*)\ue001([^\ue000\ue001\ue002]*)\ue002/g;
const MARKS_RE = /[\ue000\ue001\ue002]/g;
const MARK_RE = /[\ue000\ue001\ue002]/;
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
const WORD_WINDOW = 256;
// A sentence that runs on is handed over in pieces at the same points as in the core: past
// SENTENCE_REACH units at the next space or clause mark, past SENTENCE_REACH + CUT_REACH before
// any unit that may begin a line.
const SENTENCE_REACH = 1024;
const CUT_REACH = 256;
// Past this many units a sentence is cut before any unit, and the text after a period is read no
// further.
const FAR_REACH = SENTENCE_REACH + 2 * CUT_REACH;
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

function isWideChar(c) {
  return (
    c > 0xffff ||
    (c >= 0x1100 && c <= 0x11ff) ||
    (c >= 0x2e80 && c <= 0x9fff) ||
    (c >= 0xac00 && c <= 0xd7af) ||
    (c >= 0xf900 && c <= 0xfaff) ||
    (c >= 0xfe30 && c <= 0xfe4f) ||
    (c >= 0xff00 && c <= 0xff60) ||
    (c >= 0xffe0 && c <= 0xffe6)
  );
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

// Whether a unit is wide: a character by its width, a ruby group by its base.
const isWideUnit = (unit) => (unit.sep === undefined ? unit.w === 1 : isWide(unit.p));

// A paragraph read in place, in the parts it came in: a long paragraph is never joined, and a
// cut reads only the stretch it walks over.
class Source {
  constructor(paragraph) {
    const parts = typeof paragraph === 'string' ? [paragraph] : Array.from(paragraph, String);
    this.parts = parts.filter((part) => part.length > 0);
    this.starts = [];
    let length = 0;
    for (const part of this.parts) {
      this.starts.push(length);
      length += part.length;
    }
    this.length = length;
    this.last = 0;
  }

  // The part that holds unit `at` (0 <= at < length); reading goes forward, so the part last
  // used is tried first.
  partAt(at) {
    const { starts, parts } = this;
    let i = this.last;
    if (at >= starts[i] && at < starts[i] + parts[i].length) return i;
    if (i + 1 < parts.length && at >= starts[i + 1] && at < starts[i + 1] + parts[i + 1].length) {
      this.last = i + 1;
      return i + 1;
    }
    let low = 0;
    let high = starts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (starts[middle] <= at) low = middle;
      else high = middle - 1;
    }
    this.last = low;
    return low;
  }

  code(at) {
    if (at >= this.length) return NaN;
    const i = this.partAt(at);
    return this.parts[i].charCodeAt(at - this.starts[i]);
  }

  slice(from, to) {
    let text = '';
    for (let at = from; at < to; ) {
      const i = this.partAt(at);
      const stop = Math.min(to, this.starts[i] + this.parts[i].length);
      text += this.parts[i].slice(at - this.starts[i], stop - this.starts[i]);
      at = stop;
    }
    return text;
  }

  // The position of the next `mark` (one code unit) from `from`, or -1.
  indexOf(mark, from) {
    if (from >= this.length) return -1;
    for (let i = this.partAt(from); i < this.parts.length; i += 1) {
      const found = this.parts[i].indexOf(mark, Math.max(0, from - this.starts[i]));
      if (found >= 0) return this.starts[i] + found;
    }
    return -1;
  }
}

// Characters that join no neighbour into one grapheme cluster: those below the combining marks,
// kana and the Han ideographs.
const standsAlone = (c) =>
  (c >= 0x20 && c < 0x300) ||
  (c >= 0x3041 && c <= 0x3096) ||
  (c >= 0x30a1 && c <= 0x30fa) ||
  (c >= 0x3400 && c <= 0x4dbf) ||
  (c >= 0x4e00 && c <= 0x9fff);
// Kana and Han ideographs: wide, joined into no grapheme cluster, and free to begin a line.
const isWideAlone = (c) => c >= 0x3041 && c <= 0x9fff && standsAlone(c);
// A narrow character that is a unit of its own and no space.
const isNarrow = (c) => c !== 0x20 && (c < 0xd800 || c > 0xe002) && !isWideChar(c);
const END_MARKS = new Set(Array.from(TERMINATORS + '.', (c) => c.charCodeAt(0)));
const isEndMark = (c) => END_MARKS.has(c);
// Characters a sentence passes over without a second look: they stand alone, and are no blank,
// period, sentence or clause mark, closer or quote in any language's rules.
const PLAIN_BELOW_MARKS = Uint8Array.from({ length: 0x300 }, (_, c) => {
  const ch = String.fromCharCode(c);
  const special = TERMINATORS + CLOSERS + GERMAN_CLOSERS + STRAIGHT_QUOTES + CLAUSE_MARKS + '.';
  return standsAlone(c) && !special.includes(ch) && !SPACE_RE.test(ch) ? 1 : 0;
});
const isPlain = (c) => (c < 0x300 ? PLAIN_BELOW_MARKS[c] === 1 : c > 0x3000 && standsAlone(c));
const clusters =
  typeof Intl.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

// Reads a paragraph unit by unit from any position: a unit is {from, to, p, w}, and a ruby
// group's also has `sep`, where its reading begins. Where the next separator and close mark lie
// is remembered, so a paragraph full of unmatched open marks is not searched again per mark.
class Units {
  constructor(paragraph) {
    this.source = new Source(paragraph);
    this.sep = { from: -1, at: -1 };
    this.close = { from: -1, at: -1 };
  }

  find(mark, found, from) {
    if (found.from >= 0 && from >= found.from && (found.at < 0 || from <= found.at)) return found.at;
    found.from = from;
    found.at = this.source.indexOf(mark, from);
    return found.at;
  }

  // The unit that begins at `at`, or after the marks there that form none; null past the last.
  at(at) {
    const { source } = this;
    while (at < source.length) {
      const start = at;
      let code = source.code(at);
      at += 1;
      if (code >= 0xd800 && code <= 0xdbff) {
        const low = source.code(at);
        if (low >= 0xdc00 && low <= 0xdfff) {
          code = (code - 0xd800) * 0x400 + (low - 0xdc00) + 0x10000;
          at += 1;
        }
      }
      if (code === 0xe001 || code === 0xe002) continue;
      if (code === 0xe000) {
        const sep = this.find(RUBY_SEP, this.sep, at);
        const close = this.find(RUBY_CLOSE, this.close, at);
        if (sep < 0 || close < 0 || sep > close) continue;
        const base = source.slice(at, sep);
        at = close + 1;
        if (base) return { from: start, to: at, p: base, w: textWidth(base), sep };
        continue;
      }
      const p = code > 0xffff ? String.fromCodePoint(code) : String.fromCharCode(code);
      return { from: start, to: at, p, w: charWidth(code) };
    }
    return null;
  }

  // The marked text of the units from `from` to `to`, without marks that form no unit.
  joined(from, to) {
    const whole = this.source.slice(from, to);
    if (!MARK_RE.test(whole)) return whole;
    let text = '';
    let runFrom = -1;
    let runTo = -1;
    for (let u = this.at(from); u && u.from < to; u = this.at(u.to)) {
      if (u.from !== runTo) {
        if (runFrom >= 0) text += this.source.slice(runFrom, runTo);
        runFrom = u.from;
      }
      runTo = u.to;
    }
    if (runFrom >= 0) text += this.source.slice(runFrom, runTo);
    return text;
  }

  // The visible text of up to `count` units from the one at `from`, those that begin before `to`,
  // and where each unit begins in it. A stretch without marks shows as it is: it is sliced whole.
  visibleText(from, to, count) {
    const { source } = this;
    const offsets = [];
    let at = from;
    for (; at < to && offsets.length < count; at += 1) {
      const code = source.code(at);
      if (code >= 0xe000 && code <= 0xe002) return this.visibleUnits(from, to, count);
      offsets.push(at - from);
      if (code >= 0xd800 && code <= 0xdbff && (source.code(at + 1) & 0xfc00) === 0xdc00) at += 1;
    }
    return { text: source.slice(from, at), offsets };
  }

  // The same, read unit by unit: a ruby group shows its base, a mark that forms no unit nothing.
  visibleUnits(from, to, count) {
    const offsets = [];
    let text = '';
    for (let u = this.at(from); u && u.from < to && offsets.length < count; u = this.at(u.to)) {
      offsets.push(text.length);
      text += u.p;
    }
    return { text, offsets };
  }

  // The code point that ends at `at` (0 at the start) and the one that starts there (0 at the end).
  codePointBefore(at) {
    const low = this.source.code(at - 1);
    if (low >= 0xdc00 && low <= 0xdfff && at >= 2) {
      const high = this.source.code(at - 2);
      if (high >= 0xd800 && high <= 0xdbff) return (high - 0xd800) * 0x400 + (low - 0xdc00) + 0x10000;
    }
    return at > 0 ? low : 0;
  }

  codePointAt(at) {
    const high = this.source.code(at);
    if (high >= 0xd800 && high <= 0xdbff) {
      const low = this.source.code(at + 1);
      if (low >= 0xdc00 && low <= 0xdfff) return (high - 0xd800) * 0x400 + (low - 0xdc00) + 0x10000;
    }
    return at < this.source.length ? high : 0;
  }

  // Whether a grapheme cluster starts at `at`, reading the stretch from `from` to `to` around it:
  // a cut there parts no letter from its marks. The core asks its ICU about the same stretch.
  // The engine's segments are walked in order (its `containing` misplaces astral characters);
  // the questions of one cut come in order, so a walk goes on from where the last one stopped.
  clusterStarts(from, at, to) {
    if (at <= from || at >= to) return true;
    if (standsAlone(this.codePointBefore(at)) && standsAlone(this.codePointAt(at))) return true;
    if (!clusters) return true;
    const target = at - from;
    let walk = this.walk;
    if (!(walk && walk.from === from && walk.to >= to && walk.before < target)) {
      const segments = clusters.segment(this.source.slice(from, to))[Symbol.iterator]();
      walk = this.walk = { from, to, segments, before: 0, boundary: 0 };
    }
    while (walk.boundary < target) {
      const { value, done } = walk.segments.next();
      walk.before = walk.boundary;
      walk.boundary = done ? Infinity : value.index + value.segment.length;
    }
    return walk.boundary === target;
  }

  // The visible text of a unit as the sentence it stands in shows it: a ruby group whose reading
  // holds a stray mark shows that reading too.
  visible(unit) {
    return unit.sep === undefined ? unit.p : plainText(this.source.slice(unit.from, unit.to));
  }
}

function toUnits(text) {
  const units = new Units(text);
  const out = [];
  for (let u = units.at(0); u; u = units.at(u.to)) {
    const unit = { t: units.source.slice(u.from, u.to), p: u.p, w: u.w };
    if (u.sep !== undefined) unit.reading = units.source.slice(u.sep + 1, u.to - 1);
    out.push(unit);
  }
  return out;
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
const holdsDigit = (unit) => DIGIT_RE.test(unit.p);
const isDigitUnit = (unit) => /^[0-9]$/.test(unit.p);
// One character of white space, which trimming removes; a ruby group never is.
const isBlank = (unit) => unit.sep === undefined && SPACE_RE.test(unit.p);
const firstCodePoint = (text) => (text ? text.codePointAt(0) : 0);
const lastCodePoint = (text) => (text ? lastChar(text).codePointAt(0) : 0);

// Cuts a paragraph into sentences, one at a time, keeping only the last few units it passed. A
// sentence is {from, to, width, first, last, wide, oneClause}: its trimmed stretch, the width of
// its visible text, the first and last visible characters (0: none), whether a unit in it is
// wide, and whether it is one clause as wide as its units (no clause mark, every ruby group
// shown as its base), which its split then need not read again.
class SentenceScanner {
  constructor(units, rules) {
    this.units = units;
    this.rules = rules;
    this.at = 0;
    this.sinceCut = 0;
    this.cutAt = 0;
    this.done = false;
    this.current = null;
    this.blankWidth = 0;
    this.blankWide = false;
    this.recent = [];
    this.runFrom = 1;
    this.runTo = 0;
    this.after = 'ends';
  }

  next() {
    const { units, rules } = this;
    while (!this.done) {
      this.passPlainRun();
      const unit = units.at(this.at);
      if (!unit) {
        this.done = true;
        break;
      }
      const ends =
        inSet(unit, TERMINATORS) || (unit.p === '.' && this.periodEndsSentence(unit));
      this.pass(unit);
      if (!ends) {
        if (!this.runsTooLong(unit)) continue;
        this.cut();
        if (this.current) return this.take();
        continue;
      }
      // A run of marks that goes on and on ends its sentence at the reach all the same.
      this.passMarkRun();
      let next = units.at(this.at);
      while (next && (inSet(next, TERMINATORS) || next.p === '.') && this.withinReach()) {
        this.pass(next);
        next = units.at(this.at);
      }
      while (next && isCloser(next, rules) && this.withinReach()) {
        this.pass(next);
        next = units.at(this.at);
      }
      if (next && inSet(next, STRAIGHT_QUOTES)) {
        const after = units.at(next.to);
        if (!after || holdsSpace(after)) this.pass(next);
      }
      this.cut();
      if (this.current) return this.take();
    }
    return this.current ? this.take() : null;
  }

  // Passes at once the run of plain characters ahead (see `isPlain`), where passing them one by
  // one would neither end the sentence nor hand it over: up to SENTENCE_REACH units since the
  // last cut, or up to the unconditional hand-over before a plain character. A sentence of a
  // long text without marks is mostly such a run.
  passPlainRun() {
    this.passRun(isPlain, (sinceCut, nextCode) =>
      sinceCut + 1 < (isPlain(nextCode) ? SENTENCE_REACH + CUT_REACH : SENTENCE_REACH),
    );
  }

  // Passes at once the run of sentence marks and periods after a sentence's end, within reach.
  passMarkRun() {
    this.passRun(isEndMark, (sinceCut) => sinceCut < FAR_REACH);
  }

  // Passes the run of characters of one code unit each that `accepts`, within the current part,
  // inside a sentence begun and past no blank, while `goesOn` (units since the last cut, the
  // next code unit) lets the next be passed: as passing them one by one would.
  passRun(accepts, goesOn) {
    const current = this.current;
    if (!current || this.blankWidth > 0) return;
    const { source } = this.units;
    if (this.at >= source.length) return;
    const part = source.partAt(this.at);
    const text = source.parts[part];
    const base = source.starts[part];
    let at = this.at - base;
    let sinceCut = this.sinceCut;
    let width = 0;
    let wide = false;
    for (; at < text.length && accepts(text.charCodeAt(at)) && goesOn(sinceCut, text.charCodeAt(at + 1)); at += 1) {
      sinceCut += 1;
      const w = charWidth(text.charCodeAt(at));
      width += w;
      wide = wide || w === 1;
    }
    if (at + base === this.at) return;
    current.width += width;
    current.wide = current.wide || wide;
    current.to = at + base;
    current.last = text.charCodeAt(at - 1);
    const { recent } = this;
    for (let from = Math.max(this.at, current.to - WORD_REACH); from < current.to; from += 1) {
      recent.push(this.units.at(from));
    }
    recent.splice(0, recent.length - WORD_REACH);
    this.at = current.to;
    this.sinceCut = sinceCut;
  }

  cut() {
    this.sinceCut = 0;
    this.cutAt = this.at;
  }

  withinReach() {
    return this.sinceCut < FAR_REACH;
  }

  runsTooLong(passed) {
    if (this.sinceCut < SENTENCE_REACH) return false;
    const next = this.units.at(this.at);
    if (!next) return false;
    if (this.sinceCut >= FAR_REACH) return true;
    if (noBreakBefore(next, this.rules)) return false;
    return (
      (this.sinceCut >= SENTENCE_REACH + CUT_REACH ||
        holdsSpace(next) ||
        (inSet(passed, CLAUSE_MARKS) && !holdsDigit(next))) &&
      this.units.clusterStarts(this.cutAt, next.from, next.to)
    );
  }

  pass(unit) {
    this.at = unit.to;
    this.sinceCut += 1;
    this.recent.push(unit);
    if (this.recent.length > WORD_REACH) this.recent.shift();
    if (isBlank(unit)) {
      this.blankWidth += unit.w;
      this.blankWide = this.blankWide || isWideUnit(unit);
      return;
    }
    if (!this.current) {
      this.current = { from: unit.from, to: unit.to, width: 0, first: 0, last: 0, wide: false, oneClause: true };
      this.blankWidth = 0;
      this.blankWide = false;
    }
    const visible = this.units.visible(unit);
    const current = this.current;
    current.width += this.blankWidth + (visible === unit.p ? unit.w : textWidth(visible));
    current.wide = current.wide || this.blankWide || isWideUnit(unit);
    current.oneClause = current.oneClause && visible === unit.p && !inSet(unit, CLAUSE_MARKS);
    this.blankWidth = 0;
    this.blankWide = false;
    current.to = unit.to;
    if (visible) {
      if (!current.first) current.first = firstCodePoint(visible);
      current.last = lastCodePoint(visible);
    }
  }

  take() {
    const sentence = this.current;
    this.current = null;
    this.blankWidth = 0;
    this.blankWide = false;
    return sentence;
  }

  // The unit passed `back` units ago (1: the last one), or undefined.
  passed(back) {
    return this.recent[this.recent.length - back];
  }

  periodEndsSentence(period) {
    const { units } = this;
    // Every period of a run sees the same text after the run: read it once per run.
    if (!(this.runFrom <= period.to && period.to <= this.runTo)) {
      this.runFrom = period.to;
      let left = FAR_REACH;
      let next = units.at(period.to);
      for (; next && next.p === '.' && left > 0; left -= 1) next = units.at(next.to);
      this.runTo = next ? next.from : units.source.length;
      this.after = left === 0 ? 'ends' : this.textAfter(next, left);
    }
    if (this.after === 'ends') return true;
    if (this.after === 'continues') return false;
    if (this.after === 'date' && this.numberBefore()) return false;
    return !this.abbreviationOrInitial();
  }

  // `left`: how many more units may be read.
  textAfter(next, left) {
    const { units, rules } = this;
    for (; next && (isCloser(next, rules) || inSet(next, STRAIGHT_QUOTES)); left -= 1) {
      if (left === 0) return 'ends';
      next = units.at(next.to);
    }
    if (!next) return 'ends';
    if (!holdsSpace(next)) return isWide(next.p) ? 'ends' : 'continues';
    for (; next && holdsSpace(next); left -= 1) {
      if (left === 0) return 'ends';
      next = units.at(next.to);
    }
    if (!next) return 'ends';
    if (holdsCodePoint(next.p, isLowerCaseLetter)) return 'continues';
    return rules.german && this.startsMonth(next) ? 'date' : 'word';
  }

  startsMonth(next) {
    let word = '';
    for (let n = 0; n < MONTH_REACH && next && holdsCodePoint(next.p, isLetter); n += 1) {
      word += next.p;
      next = this.units.at(next.to);
    }
    return (!next || !holdsCodePoint(next.p, isLetter)) && GERMAN_MONTHS.has(word);
  }

  // One or two digits standing alone before the period: a day.
  numberBefore() {
    let digits = 0;
    while (digits < 3 && this.passed(digits + 1) && isDigitUnit(this.passed(digits + 1))) digits += 1;
    const before = this.passed(digits + 1);
    return digits >= 1 && digits <= 2 && !(before && (holdsDigit(before) || holdsWordLetter(before)));
  }

  abbreviationOrInitial() {
    let word = '';
    let back = 1;
    for (; back <= WORD_REACH && this.passed(back) && holdsWordLetter(this.passed(back)); back += 1) {
      word = this.passed(back).p + word;
    }
    if (back > WORD_REACH) return false;
    if (ABBREVIATIONS.has(word.toLowerCase())) return true;
    const chars = Array.from(word);
    return chars.length === 1 && isLetter(chars[0].codePointAt(0));
  }
}

export function splitSentences(text, lang = 'zh-CN') {
  const units = new Units(String(text));
  const scanner = new SentenceScanner(units, rulesFor(lang));
  const sentences = [];
  for (let sentence = scanner.next(); sentence; sentence = scanner.next()) {
    sentences.push(units.joined(sentence.from, sentence.to));
  }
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

function holdsWide(units, clause) {
  for (let u = units.at(clause.from); u && u.from < clause.to; u = units.at(u.to)) {
    if (isWide(u.p)) return true;
  }
  return false;
}

// The hard split of one clause {from, to, width, wide} wider than the limit, a piece at a time;
// `wide`, whether a unit in it is wide, is found when not given. Whether the words allow a break
// beside a wide character is asked only where a cut depends on it: at the piece's target width,
// and back from where it passes the limit.
class HardSplit {
  constructor(units, clause, limit, lang) {
    this.units = units;
    this.clause = clause;
    this.limit = limit;
    this.target = clause.width / Math.ceil(clause.width / limit);
    this.lang = lang;
    this.rules = rulesFor(lang);
    this.anyWide = clause.wide ?? holdsWide(units, clause);
    this.finished = false;
    this.pos = clause.from;
    this.index = 0;
    this.start = clause.from;
    this.startIndex = 0;
    this.width = 0;
    // The last break known possible, and the later ones that are so if the words allow it.
    this.last = -1;
    this.lastIndex = 0;
    this.unasked = [];
    this.windowStarts = [clause.from];
    this.windows = new Map();
  }

  next() {
    if (this.finished) return null;
    const { units, clause, limit, rules } = this;
    for (let u = units.at(this.pos); u && u.from < clause.to; ) {
      if (u.w === 1 ? this.passWideRun() : this.passNarrowRun()) u = units.at(this.pos);
      // A run with no break in it (a long word, a web address) is cut where it reaches the
      // limit, as the band can show no more of it at once; before a mark that may not begin a
      // line only once it reaches twice the limit (a run of such marks).
      if (
        this.index > this.startIndex &&
        this.width + u.w > limit &&
        this.settleLast() < 0 &&
        (!noBreakBefore(u, rules) || this.width + u.w > 2 * limit) &&
        units.clusterStarts(clause.from, u.from, clause.to)
      ) {
        const piece = { from: this.start, to: u.from, width: this.width };
        this.start = u.from;
        this.startIndex = this.index;
        this.width = 0;
        return piece;
      }
      this.width += u.w;
      const after = units.at(u.to);
      if (!after || after.from >= clause.to) break;
      this.index += 1;
      this.pos = after.from;
      if (this.index % WORD_WINDOW === 0) this.windowStarts.push(after.from);
      const byWords = u.p !== ' ' && (isWideUnit(u) || isWideUnit(after));
      if (
        (u.p === ' ' || byWords) &&
        !noBreakBefore(after, rules) &&
        units.clusterStarts(clause.from, after.from, clause.to)
      ) {
        if (byWords) this.unasked.push({ index: this.index, from: after.from });
        else this.breakAt(this.index, after.from);
      }
      if (this.width >= this.target) this.settleAt(this.index);
      if (this.width > limit) this.settleLast();
      if (
        this.last >= 0 &&
        ((this.width >= this.target && this.lastIndex === this.index) ||
          (this.width > limit && this.lastIndex > this.startIndex))
      ) {
        let tail = 0;
        for (let t = units.at(this.last); t.from < after.from; t = units.at(t.to)) tail += t.w;
        const piece = { from: this.start, to: this.last, width: this.width - tail };
        this.start = this.last;
        this.startIndex = this.lastIndex;
        this.width = tail;
        this.last = -1;
        return piece;
      }
      u = after;
    }
    this.finished = true;
    return { from: this.start, to: clause.to, width: this.width };
  }

  // Passes at once the run of narrow characters of one code unit each ahead, none a space, while
  // no break is known or to be asked about and the piece stays short of a cut: as passing them
  // one by one would, which no break can follow. The unit after the run is left to be read.
  passNarrowRun() {
    if (this.last >= 0 || this.unasked.length > 0) return false;
    const { limit, rules } = this;
    const { text, base, end } = this.runStretch();
    let at = this.pos - base;
    let { width, index } = this;
    for (; at + 1 < end && isNarrow(text.charCodeAt(at)) && isNarrow(text.charCodeAt(at + 1)); at += 1) {
      const room = noBreakBefore({ p: text[at] }, rules) ? 2 * limit : limit;
      if (index > this.startIndex && width + 0.5 > room) break;
      width += 0.5;
      index += 1;
      if (index % WORD_WINDOW === 0) this.windowStarts.push(base + at + 1);
    }
    return this.passedTo(base + at, width, index);
  }

  // Passes at once the run of kana and Han ideographs ahead while the piece stays short of its
  // target width: as passing them one by one would, noting before each a break to ask the words
  // about, which no cut asks yet. A long text without marks is mostly such a run. The unit
  // after the run is left to be read.
  passWideRun() {
    const { target, unasked } = this;
    const { text, base, end } = this.runStretch();
    let at = this.pos - base;
    let { width, index } = this;
    for (; at + 1 < end && width + 1 < target && isWideAlone(text.charCodeAt(at)) && isWideAlone(text.charCodeAt(at + 1)); at += 1) {
      width += 1;
      index += 1;
      if (index % WORD_WINDOW === 0) this.windowStarts.push(base + at + 1);
      unasked.push({ index, from: base + at + 1 });
    }
    return this.passedTo(base + at, width, index);
  }

  // The part that holds the next unit, where it starts, and where in it a run must stop: at its
  // end or the clause's.
  runStretch() {
    const { source } = this.units;
    const part = source.partAt(this.pos);
    const text = source.parts[part];
    const base = source.starts[part];
    return { text, base, end: Math.min(text.length, this.clause.to - base) };
  }

  // Goes on from `to`, with the piece's width and count of units passed there; whether anything
  // was passed.
  passedTo(to, width, index) {
    if (to === this.pos) return false;
    this.width = width;
    this.index = index;
    this.pos = to;
    return true;
  }

  breakAt(index, from) {
    this.last = from;
    this.lastIndex = index;
    this.unasked = [];
  }

  // Settles whether the line may break before the unit with this index, when that is the last
  // break not yet asked about.
  settleAt(index) {
    const newest = this.unasked[this.unasked.length - 1];
    if (!newest || newest.index !== index) return;
    this.unasked.pop();
    if (this.allowed(index)) this.breakAt(index, newest.from);
  }

  // The last possible break, asking the words back from the newest break not yet asked about.
  settleLast() {
    while (this.unasked.length > 0) {
      const { index, from } = this.unasked.pop();
      if (this.allowed(index)) this.breakAt(index, from);
    }
    return this.last;
  }

  // May the line break before the unit with this index (counted from the clause's start)?
  allowed(index) {
    if (!this.anyWide) return false;
    const first = Math.floor(index / WORD_WINDOW) * WORD_WINDOW;
    if (!this.windows.has(first)) this.windows.set(first, this.openWindow(first));
    const window = this.windows.get(first);
    return window === null || window.allowed(index - first);
  }

  // The word starts of the stretch of WORD_WINDOW units from the one with index `first`, asked by
  // the place of a unit in it; null without a segmenter for the language, when every position
  // qualifies. The segmenter is asked about single places, except in text with characters beyond
  // the basic plane, whose places the engine's `containing` misplaces: there its words are read
  // in order, all at once.
  openWindow(first) {
    const segmenter = wordSegmenter(this.lang);
    if (!segmenter) return null;
    const { units, clause } = this;
    const { text: visible, offsets } = units.visibleText(this.windowStarts[first / WORD_WINDOW], clause.to, WORD_WINDOW);
    const segments = segmenter.segment(visible);
    const startsWord = (segment, offset) =>
      segment.index === offset && !(this.rules.japanese && attaches(segment.segment));
    if (!/[\ud800-\udfff]/.test(visible)) {
      return { allowed: (place) => startsWord(segments.containing(offsets[place]), offsets[place]) };
    }
    const starts = new Set();
    for (const segment of segments) if (startsWord(segment, segment.index)) starts.add(segment.index);
    return { allowed: (place) => starts.has(offsets[place]) };
  }
}

// The split of one sentence wider than the limit: clauses, hard-split where still too wide,
// joined again into chunks of about even width.
class LongSplit {
  constructor(units, sentence, limit, lang) {
    this.units = units;
    this.sentence = sentence;
    this.to = sentence.to;
    this.limit = limit;
    this.target = Math.min(limit, (sentence.width / Math.ceil(sentence.width / limit)) * OVERFLOW);
    this.lang = lang;
    this.rules = rulesFor(lang);
    this.clauseAt = sentence.from;
    this.before = null;
    this.hard = null;
    this.chunk = null;
  }

  // Adds the next chunk to `out` when one is complete; false when the sentence is used up.
  next(out) {
    const piece = this.nextPiece();
    if (!piece || (this.chunk && this.chunk.width + piece.width > this.target)) {
      if (!this.chunk) return false;
      const text = trim(this.units.joined(this.chunk.from, this.chunk.to));
      if (text) out.push(text);
      this.chunk = null;
      if (!piece) return true;
    }
    if (!this.chunk) this.chunk = { from: piece.from, to: piece.to, width: 0 };
    this.chunk.to = piece.to;
    this.chunk.width += piece.width;
    return true;
  }

  nextPiece() {
    if (this.hard) {
      const piece = this.hard.next();
      if (piece) return piece;
      this.hard = null;
    }
    const { units, to, rules, sentence } = this;
    if (this.clauseAt >= to) return null;
    const whole = this.clauseAt === sentence.from && sentence.oneClause;
    const clause = whole
      ? { from: sentence.from, to, width: sentence.width, wide: sentence.wide }
      : this.nextClause();
    this.clauseAt = clause.to;
    if (clause.width <= this.limit) return clause;
    this.hard = new HardSplit(units, clause, this.limit, this.lang);
    return this.hard.next();
  }

  // The clause from clauseAt: up to a clause mark, and the closers after it.
  nextClause() {
    const { units, to, rules } = this;
    const clause = { from: this.clauseAt, to: this.clauseAt, width: 0 };
    for (let u = units.at(this.clauseAt); u && u.from < to; ) {
      clause.width += u.w;
      clause.to = u.to;
      const after = units.at(u.to);
      const afterInside = after !== null && after.from < to;
      const digitMark =
        (u.p === ',' || u.p === ':') && this.before && afterInside && holdsDigit(this.before) && holdsDigit(after);
      this.before = u;
      if (inSet(u, CLAUSE_MARKS) && !digitMark) {
        for (let c = after; c && c.from < to && isCloser(c, rules); c = units.at(c.to)) {
          clause.width += c.w;
          clause.to = c.to;
          this.before = c;
        }
        break;
      }
      u = after;
    }
    return clause;
  }
}

function lastChar(text) {
  const code = text.charCodeAt(text.length - 1);
  return code >= 0xdc00 && code <= 0xdfff && text.length > 1 ? text.slice(-2) : text.slice(-1);
}

const isWideCodePoint = (codePoint) => codePoint !== 0 && isWideChar(codePoint);

const chunkLimit = (chunk) => (!chunk ? 32 : Math.max(8, chunk));

// The band's segments of one paragraph (its text, or the parts it came in, in order), cut as
// they are asked for: sentences, merged while short, split while too wide. Taking the first few
// of a paragraph of millions of characters reads a stretch of it, never the whole.
export function* paragraphSegments(paragraph, chunk, lang = 'zh-CN') {
  const limit = chunkLimit(chunk);
  const units = new Units(paragraph);
  const sentences = new SentenceScanner(units, rulesFor(lang));
  let pending = null;
  let glued = '';
  const close = function* () {
    if (pending.width > limit * OVERFLOW) {
      const split = new LongSplit(units, pending, limit, lang);
      const ready = [];
      while (split.next(ready)) yield* ready.splice(0);
    } else {
      yield glued || units.joined(pending.from, pending.to);
    }
    glued = '';
    pending = null;
  };
  for (let sentence = sentences.next(); sentence; sentence = sentences.next()) {
    if (
      pending &&
      (pending.width < MIN_WIDTH || sentence.width < MIN_WIDTH) &&
      pending.width + sentence.width <= limit
    ) {
      if (!glued) glued = units.joined(pending.from, pending.to);
      const tight = isWideCodePoint(pending.last) || isWideCodePoint(sentence.first);
      glued += (tight ? '' : ' ') + units.joined(sentence.from, sentence.to);
      pending.width += sentence.width + (tight ? 0 : 0.5);
      pending.last = sentence.last || (tight ? pending.last : 0x20);
      continue;
    }
    if (pending) yield* close();
    pending = sentence;
    // One wider than the limit takes nothing more: it is final before the next is read.
    if (pending.width > limit) yield* close();
  }
  if (pending) yield* close();
}

export function segmentParagraph(paragraph, chunk, lang = 'zh-CN') {
  return Array.from(paragraphSegments(String(paragraph), chunk, lang));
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
