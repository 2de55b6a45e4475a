// The pages' copy of the settings: defaults, allowed values and the sanitising rules, kept equal
// to the native ones by the case table both sides test against. The native sanitiser is the
// authority; pages build on DEFAULT_SETTINGS and the pushed settings.

export const TARGETS = Object.freeze(['screen', 'touchbar', 'both']);
export const REGIONS = Object.freeze([
  'top-quarter',
  'top-half',
  'full',
  'bottom-half',
  'bottom-quarter',
]);
export const DISPLAY_MODES = Object.freeze(['all', 'primary']);
export const STYLES = Object.freeze(['pill', 'outline']);
export const COLOR_MODES = Object.freeze(['deck', 'white', 'random']);
export const CONTENT_MODES = Object.freeze(['both', 'front', 'reveal']);
export const VOICE_ENGINES = Object.freeze(['system', 'online']);
export const PICK_MODES = Object.freeze(['familiarize', 'random']);
export const BOOK_POSITIONS = Object.freeze(['top', 'middle', 'bottom']);
export const BOOK_THEMES = Object.freeze(['dark', 'cream', 'clear']);
export const BOOK_FONTS = Object.freeze(['system', 'rounded', 'hand']);
export const LOOKUP_SOURCES = Object.freeze(['ai', 'player']);

export const DEFAULT_CUES = Object.freeze([
  '注意咯。',
  '听好咯。',
  '接下来这个词你会吗？',
  '这个还记得吗？',
  '先想一想，再听答案。',
  '来，看这个。',
  '考考你。',
  '这个怎么读？',
]);

export const DECK_COLORS = Object.freeze([
  '#34d399',
  '#60a5fa',
  '#fbbf24',
  '#f472b6',
  '#a78bfa',
  '#fb923c',
  '#22d3ee',
  '#f87171',
]);

export const STATE = Object.freeze({ NEW: 0, LEARNING: 1, FAMILIAR: 2 });
export const STATE_LABELS = Object.freeze(['未眼熟', '未眼熟', '已眼熟']);
// The most cards a deck holds; the core refuses cards beyond it.
export const MAX_DECK_CARDS = 200000;

export const SHORTCUT_SETTINGS = Object.freeze({
  toggle: 'shortcutToggle',
  familiar: 'shortcutFamiliar',
  bookToggle: 'shortcutBookToggle',
  bookBack: 'shortcutBookBack',
  bookForward: 'shortcutBookForward',
});

export const BOOK_LAYOUT_SETTINGS = Object.freeze([
  'bookFontSize',
  'bookRate',
  'bookChunk',
  'bookPosition',
  'bookFont',
  'bookSpacing',
  'bookWordGap',
  'bookEmphasis',
  'bookRuby',
]);

const TEXT_LIMIT = 2000;

const ACCELERATOR = new RegExp(
  '^(?:(?:CommandOrControl|Command|CmdOrCtrl|Cmd|Control|Ctrl|AltGr|Alt|Option|Shift|Super|' +
    'Meta)\\+)*' +
    '(?:[A-Z0-9]|F\\p{Nd}{1,2}|Space|Tab|Enter|Backspace|Delete|Up|Down|Left|Right|Home|End|' +
    "PageUp|PageDown|[\\-=\\[\\]\\\\;',./`])$",
  'u',
);

// Numbers are read as the native core reads them, not with Number(): the two differ on texts
// such as "0x+1F" and on hexadecimal beyond 64 bits, and the settings must come out the same.
const DECIMAL_LITERAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
const LETTER_OTHER_THAN_E = /[A-DF-Za-df-z]/;
const RADIX_PREFIXES = Object.freeze({ x: 16, X: 16, b: 2, B: 2, o: 8, O: 8 });
const MAX_UINT64 = 2n ** 64n - 1n;

function parseRadixInteger(digits, radix) {
  if (digits === '' || digits === '+' || digits === '-') return NaN;
  const body = digits.startsWith('+') ? digits.slice(1) : digits;
  let value = 0n;
  for (const ch of body) {
    const digit = /^[0-9a-fA-F]$/.test(ch) ? parseInt(ch, 16) : radix;
    if (digit >= radix) return NaN;
    value = value * BigInt(radix) + BigInt(digit);
    if (value > MAX_UINT64) return NaN;
  }
  return Number(value);
}

function parseNumberText(raw) {
  const text = raw.trim();
  if (text === '') return 0;
  const radix = text[0] === '0' ? RADIX_PREFIXES[text[1]] : undefined;
  if (radix !== undefined) return parseRadixInteger(text.slice(2), radix);
  if (text === 'Infinity' || text === '+Infinity') return Infinity;
  if (text === '-Infinity') return -Infinity;
  if (LETTER_OTHER_THAN_E.test(text)) return NaN;
  return DECIMAL_LITERAL.test(text) ? Number(text) : NaN;
}

// A JSON value as a number by the core's conversion; NaN where the core finds no number.
export function numberOf(value) {
  if (value === null) return 0;
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return parseNumberText(value);
  if (Array.isArray(value) && value.length === 0) return 0;
  if (Array.isArray(value) && value.length === 1) return numberOf(value[0]);
  return NaN;
}

function clampedNumber(value, min, max) {
  const number = numberOf(value);
  if (!Number.isFinite(number)) return undefined;
  return number < min ? min : number > max ? max : number;
}

const roundHalfUp = (x) => Math.floor(x + 0.5);

// Cut to the limit in UTF-16 code units, never between the halves of a surrogate pair.
function cutUtf16(text, cap) {
  if (text.length <= cap) return text;
  const last = text.charCodeAt(cap - 1);
  const next = text.charCodeAt(cap);
  const splitsPair = last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
  return text.slice(0, splitsPair ? cap - 1 : cap);
}

// Each row gives its key and the rule that turns any value (undefined when missing) into a
// valid one; the default is what the rule gives for a missing value.
const flag = (key, fallback) => ({
  key,
  read: (value) => (typeof value === 'boolean' ? value : fallback),
});
const choice = (key, allowed, fallback) => ({
  key,
  read: (value) => (typeof value === 'string' && allowed.includes(value) ? value : fallback),
});
const range = (key, fallback, min, max) => ({
  key,
  read: (value) => clampedNumber(value, min, max) ?? fallback,
});
const whole = (key, fallback, min, max) => ({
  key,
  read: (value) => roundHalfUp(clampedNumber(value, min, max) ?? fallback),
});
const step = (key, fallback, min, max, steps) => ({
  key,
  read: (value) => roundHalfUp((clampedNumber(value, min, max) ?? fallback) * steps) / steps,
});
const text = (key, fallback) => ({
  key,
  read: (value) => (typeof value === 'string' ? cutUtf16(value, TEXT_LIMIT) : fallback),
});
const shortcut = (key, fallback) => ({
  key,
  read: (value) =>
    typeof value === 'string' && (value === '' || ACCELERATOR.test(value)) ? value : fallback,
});

const FIELDS = Object.freeze([
  flag('enabled', true),
  choice('target', TARGETS, 'screen'),
  range('intervalSec', 6, 1, 180),
  flag('oneAtATime', false),
  flag('waitForSpeech', false),
  whole('speed', 70, 20, 400),
  choice('region', REGIONS, 'full'),
  choice('displays', DISPLAY_MODES, 'all'),
  choice('style', STYLES, 'pill'),
  whole('fontSize', 24, 12, 72),
  range('opacity', 0.85, 0.1, 1),
  choice('colorMode', COLOR_MODES, 'deck'),
  choice('content', CONTENT_MODES, 'both'),
  whole('maxChars', 60, 10, 300),
  flag('showReading', true),
  flag('showExample', true),
  choice('voiceEngine', VOICE_ENGINES, 'system'),
  flag('speakOnAppear', false),
  flag('speakCue', false),
  flag('quietWhenAudio', false),
  flag('quietWhenMic', true),
  text('audioIgnore', ''),
  text('micIgnore', ''),
  text('cueText', DEFAULT_CUES.join('\n')),
  flag('speakOnHover', false),
  flag('speakBack', false),
  flag('speakExample', false),
  flag('speakExampleTranslation', false),
  flag('speakRepeat', false),
  whole('speakRepeatTimes', 2, 1, 5),
  step('speakRate', 1, 0.5, 1.5, 20),
  step('speakVolume', 0.8, 0, 1, 20),
  choice('mode', PICK_MODES, 'familiarize'),
  whole('poolSize', 20, 3, 200),
  flag('revive', true),
  flag('hover', true),
  whole('idlePauseMin', 5, 0, 240),
  shortcut('shortcutToggle', 'Control+Alt+D'),
  shortcut('shortcutFamiliar', 'Control+Alt+F'),
  flag('launchAtLogin', false),
  flag('hideFromCapture', false),
  whole('bookFontSize', 34, 16, 96),
  whole('bookRate', 220, 40, 900),
  whole('bookChunk', 30, 10, 80),
  choice('bookPosition', BOOK_POSITIONS, 'bottom'),
  choice('bookTheme', BOOK_THEMES, 'dark'),
  choice('bookFont', BOOK_FONTS, 'system'),
  step('bookSpacing', 0.06, 0, 0.4, 100),
  flag('bookWordGap', false),
  flag('bookEmphasis', false),
  flag('bookAlternate', true),
  flag('bookRuby', true),
  flag('bookSpeak', false),
  whole('bookIdleMin', 10, 0, 240),
  flag('bookLookup', true),
  choice('lookupSource', LOOKUP_SOURCES, 'ai'),
  shortcut('shortcutBookToggle', 'Control+Alt+R'),
  shortcut('shortcutBookBack', 'Control+Alt+,'),
  shortcut('shortcutBookForward', 'Control+Alt+.'),
]);

export function sanitizeSettings(raw) {
  const source = raw !== null && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const valueOf = (key) => (Object.hasOwn(source, key) ? source[key] : undefined);
  return Object.fromEntries(FIELDS.map(({ key, read }) => [key, read(valueOf(key))]));
}

export const DEFAULT_SETTINGS = Object.freeze(sanitizeSettings({}));
