// What a card sounds like, as the core decides it: the parts of a card in speaking order, the
// language of each piece (one voice speaks one language), the cue lines, the deck language guess
// and the choice of a voice. The core's speech_text module holds the same rules.

import { DEFAULT_CUES } from './defaults.js';
import { ZH_ONLY, JA_ONLY } from './han-sets.js';

export const SPEECH_LANGS = [
  { code: 'auto', label: '自动识别' },
  { code: 'en-US', label: '英语（美式）' },
  { code: 'en-GB', label: '英语（英式）' },
  { code: 'ja-JP', label: '日语' },
  { code: 'zh-CN', label: '中文（普通话）' },
  { code: 'zh-TW', label: '中文（台湾）' },
  { code: 'zh-HK', label: '中文（粤语）' },
  { code: 'ko-KR', label: '韩语' },
  { code: 'fr-FR', label: '法语' },
  { code: 'de-DE', label: '德语' },
  { code: 'es-ES', label: '西班牙语' },
  { code: 'it-IT', label: '意大利语' },
  { code: 'pt-BR', label: '葡萄牙语' },
  { code: 'ru-RU', label: '俄语' },
];

export const speechLangLabel = (code) => {
  const found = SPEECH_LANGS.find((entry) => entry.code === code);
  return found ? found.label : code;
};

export const CUE_LANG = 'zh-CN';
const MAX_CUE_LINES = 50;
const MAX_CUE_CHARS = 40;
const WORD_CAP = 120;
const TEXT_CAP = 300;

const SENTENCE_ENDS = '。．！？!?；;';
const CLOSING_QUOTES = '」』”’）)】〕］]〉》';
const BRACKET_OPENERS = '「『“‘（(【〔［[〈《';
const BRACKET_CLOSERS = '」』”’）)】〕］]〉》';
const BACK_CUT_MARKS = '；;，,。、';
const HEAD_TRAILING = '/／—–-:：(（[【「『"“';
const TAIL_TRAILING = ')）]】」』"”';
const POS_RE =
  /(?<![A-Za-z])(?:n|v|vt|vi|adj|adv|prep|conj|pron|num|art|int|interj|aux|abbr|pl|det)\.\s*/g;

const cp = (ch) => ch.codePointAt(0);
const isSpace = (ch) => /\s/.test(ch);
const isKana = (ch) => {
  const c = cp(ch);
  return (c >= 0x3040 && c <= 0x30ff) || (c >= 0x31f0 && c <= 0x31ff) || (c >= 0xff66 && c <= 0xff9f);
};
const isHan = (ch) => {
  const c = cp(ch);
  return (c >= 0x3400 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff);
};
const isHangul = (ch) => {
  const c = cp(ch);
  return (c >= 0xac00 && c <= 0xd7af) || (c >= 0x1100 && c <= 0x11ff);
};
const isCyrillic = (ch) => cp(ch) >= 0x0400 && cp(ch) <= 0x04ff;
const isAsciiLetter = (ch) => /^[A-Za-z]$/.test(ch);
const isLatinLetter = (ch) => {
  const c = cp(ch);
  return isAsciiLetter(ch) || (c >= 0xc0 && c <= 0xd6) || (c >= 0xd8 && c <= 0xf6) || (c >= 0xf8 && c <= 0x24f);
};
export const isCjkChar = (ch) => isKana(ch) || isHan(ch) || isHangul(ch);

const collapse = (text) => text.replace(/\s+/g, ' ').trim();

// Cut to at most max UTF-16 code units without splitting a character.
const cutUtf16 = (text, max) => {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
};

export const tidyText = (text, max) => cutUtf16(collapse(String(text ?? '')), max);

export const cardLanguage = (front, deckLang) => {
  const lang = deckLang || 'en-US';
  const chars = Array.from(front);
  const ascii = chars.some(isAsciiLetter);
  const starts = (...prefixes) => prefixes.some((p) => lang.startsWith(p));
  if (!chars.some(isCjkChar)) return ascii && starts('ja', 'zh', 'ko') ? 'en-US' : lang;
  if (starts('ja')) return lang;
  if (chars.some(isKana)) return 'ja-JP';
  if (chars.some(isHangul)) return starts('ko') ? lang : 'ko-KR';
  if (!ascii && !starts('zh')) return 'zh-CN';
  return lang;
};

export const latinLanguage = (lang) =>
  ['en', 'fr', 'de', 'es', 'it', 'pt'].some((p) => lang.startsWith(p)) ? lang : 'en-US';

// Classes of the Japanese/Chinese split.
const classify = (ch) => {
  const c = cp(ch);
  if (c >= 0x3041 && c <= 0x309f) return 'hira';
  if ((c >= 0x30a1 && c <= 0x30fa) || (c >= 0x30fc && c <= 0x30ff) || (c >= 0x31f0 && c <= 0x31ff) || (c >= 0xff66 && c <= 0xff9f))
    return 'kata';
  if (c === 0x3005 || c === 0x3006 || JA_ONLY().has(ch)) return 'ja';
  if (ZH_ONLY().has(ch)) return 'zh';
  if (isHan(ch)) return 'han';
  return null;
};
const kanaClass = (cls) => cls === 'hira' || cls === 'kata';

const chineseParticle = (chars, classes, at) => {
  if (chars[at] !== '的') return false;
  for (let k = at - 1; k >= 0; k -= 1) {
    if (CLOSING_QUOTES.includes(chars[k])) continue;
    return kanaClass(classes[k]);
  }
  return false;
};

const baseLanguage = (chars, classes, from, to) => {
  let cjk = 0;
  let kana = 0;
  let hira = 0;
  let ja = 0;
  let zh = 0;
  for (let i = from; i < to; i += 1) {
    const cls = classes[i];
    if (!cls) continue;
    cjk += 1;
    if (kanaClass(cls)) kana += 1;
    if (cls === 'hira') hira += 1;
    if (cls === 'ja') ja += 1;
    if (cls === 'zh' || chineseParticle(chars, classes, i)) zh += 1;
  }
  if (!kana) return zh > 0 ? 'zh' : null;
  if (zh > ja && hira < 0.6 * cjk) return 'zh';
  if (ja > 0 || hira >= 0.2 * cjk) return 'ja';
  return zh > 0 ? 'zh' : null;
};

let segmenter;
// Word boundaries as character indexes, from 0 to the character count.
const wordBounds = (chars) => {
  const text = chars.join('');
  const bounds = [0];
  if (typeof Intl !== 'undefined' && Intl.Segmenter) {
    segmenter ??= new Intl.Segmenter('ja', { granularity: 'word' });
    let at = 0;
    for (const { segment } of segmenter.segment(text)) {
      at += Array.from(segment).length;
      bounds.push(at);
    }
  } else {
    for (let i = 1; i <= chars.length; i += 1) bounds.push(i);
  }
  if (bounds[bounds.length - 1] !== chars.length) bounds.push(chars.length);
  return bounds;
};

const wordLanguage = (classes, from, to, base) => {
  let classed = false;
  let kana = false;
  let ja = false;
  let zh = false;
  for (let i = from; i < to; i += 1) {
    const cls = classes[i];
    classed ||= cls !== null;
    kana ||= kanaClass(cls);
    ja ||= cls === 'ja';
    zh ||= cls === 'zh';
  }
  if (!classed) return null;
  if (kana && zh) return 'mixed';
  if (kana) return 'ja';
  if (zh && !ja) return 'zh';
  if (base[from] === 'ja') return 'ja';
  return ja && !zh ? 'ja?' : '?';
};

const resolveNeighbours = (words, unsure, both) => {
  for (let w = 0; w < words.length; w += 1) {
    if (words[w] !== unsure) continue;
    const before = w > 0 && words[w - 1] === 'ja';
    const after = w + 1 < words.length && words[w + 1] === 'ja';
    words[w] = (both ? before && after : before || after) ? 'ja' : 'zh';
  }
};

// 'ja', 'zh' or null for every character (code point) of the text.
export const cjkLanguages = (text) => {
  const chars = Array.from(text);
  const classes = chars.map(classify);
  const out = chars.map(() => null);
  if (!classes.some((cls) => cls)) return out;
  const overall = baseLanguage(chars, classes, 0, chars.length) ?? 'zh';
  const base = chars.map(() => overall);
  let start = 0;
  for (let i = 0; i <= chars.length; i += 1) {
    if (i < chars.length && !SENTENCE_ENDS.includes(chars[i])) continue;
    const lang = baseLanguage(chars, classes, start, i) ?? overall;
    for (let k = start; k < i; k += 1) base[k] = lang;
    start = i + 1;
  }
  const bounds = wordBounds(chars);
  const words = [];
  for (let w = 0; w + 1 < bounds.length; w += 1) words.push(wordLanguage(classes, bounds[w], bounds[w + 1], base));
  resolveNeighbours(words, 'ja?', false);
  resolveNeighbours(words, '?', true);
  for (let w = 0; w < words.length; w += 1) {
    const end = bounds[w + 1];
    for (let k = bounds[w]; k < end; k += 1) {
      if (!classes[k]) continue;
      if (words[w] !== 'mixed') {
        out[k] = words[w];
        continue;
      }
      out[k] = base[k];
      for (let j = k; j < end; j += 1) {
        if (kanaClass(classes[j]) || classes[j] === 'ja') {
          out[k] = 'ja';
          break;
        }
        if (classes[j] === 'zh') {
          out[k] = 'zh';
          break;
        }
      }
    }
  }
  for (let open = 0; open < chars.length; open += 1) {
    const pair = BRACKET_OPENERS.indexOf(chars[open]);
    if (pair < 0) continue;
    const close = chars.indexOf(BRACKET_CLOSERS[pair], open + 1);
    if (close < 0) continue;
    const inside = classes.slice(open + 1, close);
    if (!inside.some(kanaClass) || inside.includes('zh')) continue;
    for (let k = open + 1; k < close; k += 1) if (classes[k]) out[k] = 'ja';
  }
  return out;
};

const kindOf = (ch, lang) => {
  if (lang) return lang;
  if (isHangul(ch)) return 'hangul';
  if (isCyrillic(ch)) return 'cyrillic';
  if (isLatinLetter(ch)) return 'latin';
  return null;
};

const RUN_LANGS = { ja: 'ja-JP', zh: 'zh-CN', hangul: 'ko-KR', cyrillic: 'ru-RU' };

export const languageRuns = (text, latinLang) => {
  const chars = Array.from(String(text ?? ''));
  const langs = cjkLanguages(chars.join(''));
  const runs = [];
  let lead = '';
  chars.forEach((ch, i) => {
    const kind = kindOf(ch, langs[i]);
    if (!kind && !runs.length) lead += ch;
    else if (!kind || runs[runs.length - 1]?.kind === kind) runs[runs.length - 1].text += ch;
    else runs.push({ kind, text: runs.length ? ch : lead + ch });
  });
  const weak = (run) =>
    run.kind === 'latin' && Array.from(run.text).filter(isLatinLetter).length < 3 && runs.length >= 2;
  const kept = [];
  let carry = '';
  for (const run of runs) {
    if (weak(run)) {
      if (kept.length) kept[kept.length - 1].text += run.text;
      else carry += run.text;
      continue;
    }
    kept.push({ kind: run.kind, text: carry + run.text });
    carry = '';
  }
  if (carry) kept.push({ kind: 'latin', text: carry });
  const out = [];
  for (const run of kept) {
    const piece = collapse(run.text);
    if (!piece) continue;
    const lang = RUN_LANGS[run.kind] ?? latinLang;
    if (out.length && out[out.length - 1].lang === lang) out[out.length - 1].text += ' ' + piece;
    else out.push({ text: piece, lang });
  }
  return out;
};

const trimEndOf = (text, set) => {
  const chars = Array.from(text);
  while (chars.length && (isSpace(chars[chars.length - 1]) || set.includes(chars[chars.length - 1]))) chars.pop();
  return chars.join('');
};

// {source, translation}; translation is '' when there is none.
export const splitExample = (text, lang) => {
  if (lang.startsWith('ja') || lang.startsWith('ko')) {
    const chars = Array.from(text);
    const at = chars.findIndex((ch) => ch === '/' || ch === '／');
    if (at > 0) {
      const after = chars.slice(at + 1);
      const blocked = lang.startsWith('ja') ? after.some(isKana) : after.some(isHangul);
      if (!blocked) return { source: chars.slice(0, at).join('').trim(), translation: after.join('').trim() };
    }
    return { source: text, translation: '' };
  }
  if (lang.startsWith('zh')) return { source: text, translation: '' };
  const chars = Array.from(text);
  const at = chars.findIndex(isCjkChar);
  if (at < 0) return { source: text, translation: '' };
  const head = trimEndOf(chars.slice(0, at).join(''), HEAD_TRAILING).trim();
  const tail = trimEndOf(chars.slice(at).join(''), TAIL_TRAILING).trim();
  if (/[A-Za-z]{2}/.test(head)) return { source: head, translation: tail };
  return { source: '', translation: text };
};

const cutBack = (back, limit) => {
  const chars = Array.from(back);
  const cap = Math.max(0, limit);
  if (chars.length <= cap) return back;
  const head = chars.slice(0, cap);
  let mark = -1;
  for (const m of BACK_CUT_MARKS) mark = Math.max(mark, head.lastIndexOf(m));
  const kept = mark >= 0 && mark >= 0.4 * cap ? head.slice(0, mark) : head;
  return kept.join('').trim();
};

const DEFAULT_OPTIONS = { backChars: 60, withBack: false, withExample: false, withTranslation: false, repeatWord: 0 };

export const speechParts = (card, deckLang, options = {}) => {
  const opts = { ...DEFAULT_OPTIONS, ...options };
  const front = String(card.front ?? '');
  const reading = String(card.reading ?? '');
  const lang = cardLanguage(front, deckLang);
  const latinLang = latinLanguage(lang);
  const parts = [];
  const kanaReading = reading !== '' && Array.from(reading).every((ch) => isKana(ch) || isSpace(ch));
  const word =
    lang.startsWith('ja') && Array.from(front).some(isHan) && kanaReading
      ? tidyText(reading, WORD_CAP)
      : tidyText(front, WORD_CAP);
  if (word) parts.push({ role: 'word', text: word, lang });
  const back = String(card.back ?? '');
  if (opts.withBack && back) {
    const tidy = tidyText(back.replace(POS_RE, ''), TEXT_CAP);
    for (const run of languageRuns(cutBack(tidy, opts.backChars), latinLang)) parts.push({ role: 'back', ...run });
  }
  const example = String(card.example ?? '');
  if (opts.withExample && example) {
    const { source, translation } = splitExample(tidyText(example, TEXT_CAP), lang);
    if (source) parts.push({ role: 'example', text: source, lang });
    if (opts.withTranslation && translation)
      for (const run of languageRuns(translation, latinLang)) parts.push({ role: 'translation', ...run });
  }
  if (word) for (let i = 0; i < Math.max(0, opts.repeatWord); i += 1) parts.push({ role: 'repeat', text: word, lang });
  return parts;
};

export const cueLines = (text) => {
  const lines = String(text ?? '')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line)
    .slice(0, MAX_CUE_LINES)
    .map((line) => Array.from(line).slice(0, MAX_CUE_CHARS).join(''));
  return lines.length ? lines : [...DEFAULT_CUES];
};

// A random line, never the previous one when there are two or more lines.
export const pickCue = (lines, last, random = Math.random) => {
  if (!lines.length) return DEFAULT_CUES[0];
  const candidates = lines.length >= 2 ? lines.filter((line) => line !== last) : lines;
  if (!candidates.length) return lines[0];
  return candidates[Math.min(candidates.length - 1, Math.floor(random() * candidates.length))];
};

export const detectLanguage = (cards) => {
  const list = Array.isArray(cards) ? cards : [];
  if (!list.length) return 'en-US';
  const step = Math.max(1, Math.floor(list.length / 300));
  const counts = { ja: 0, ko: 0, zh: 0, ru: 0, en: 0 };
  let seen = 0;
  for (let i = 0; i < list.length; i += step) {
    seen += 1;
    const front = Array.from(String(list[i]?.front ?? ''));
    const reading = Array.from(String(list[i]?.reading ?? ''));
    if (front.some(isKana) || reading.some(isKana)) counts.ja += 1;
    else if (front.some(isHangul)) counts.ko += 1;
    else if (front.some(isHan)) counts.zh += 1;
    else if (front.some(isCyrillic)) counts.ru += 1;
    else if (front.some(isAsciiLetter)) counts.en += 1;
  }
  if (counts.ja >= 0.15 * seen) return 'ja-JP';
  const codes = { ja: 'ja-JP', ko: 'ko-KR', zh: 'zh-CN', ru: 'ru-RU', en: 'en-US' };
  let best = null;
  for (const kind of Object.keys(codes)) if (counts[kind] > 0 && (!best || counts[kind] > counts[best])) best = kind;
  return best ? codes[best] : 'en-US';
};

const NOVELTY_VOICES = [
  'Albert', 'Bad News', 'Bahh', 'Bells', 'Boing', 'Bubbles', 'Cellos', 'Good News', 'Jester', 'Junior',
  'Kathy', 'Organ', 'Ralph', 'Fred', 'Superstar', 'Trinoids', 'Whisper', 'Wobble', 'Zarvox', 'Eddy',
  'Flo', 'Grandma', 'Grandpa', 'Reed', 'Rocko', 'Sandy', 'Shelley',
];
const NOVELTY_RE = new RegExp('^(?:' + NOVELTY_VOICES.join('|') + ')(?![A-Za-z0-9_])');

const voiceScore = (voice) => {
  const name = String(voice.name ?? '');
  if (NOVELTY_RE.test(name)) return 0;
  const lower = name.toLowerCase();
  if (['premium', '高品质', '优质'].some((w) => lower.includes(w))) return 3;
  if (['enhanced', '优化', '增强'].some((w) => lower.includes(w))) return 2;
  return 1;
};

const normaliseLang = (code) => String(code ?? '').replace('_', '-').toLowerCase();

export const pickVoice = (voices, lang) => {
  const want = normaliseLang(lang);
  const base = want.split('-')[0];
  const list = Array.from(voices ?? []);
  let pool = list.filter((v) => normaliseLang(v.lang) === want);
  if (!pool.length) pool = list.filter((v) => normaliseLang(v.lang).split('-')[0] === base);
  let best = null;
  let bestScore = -1;
  for (const voice of pool) {
    const score = voiceScore(voice);
    if (score > bestScore) {
      best = voice;
      bestScore = score;
    }
  }
  return best;
};
