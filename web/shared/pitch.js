// Pitch accents of Japanese readings: cleaning an accent value the way the core does, its
// label in circled digits, and the high and low beats drawn over a kana reading.

export const KANA_ONLY = /^[\u3041-\u3096\u30A1-\u30FA\u30FC]+$/;
export const SMALL = 'ゃゅょぁぃぅぇぉゎャュョァィゥェォヮ';
export const CIRCLED = '⓪①②③④⑤⑥⑦⑧⑨⑩';

const SEPARATOR_RUN = /[\s，、]+/g;
const SEPARATOR_MARK = /[，、]/;
const ACCENT_FORM = /^[0-9]{1,2}(?:,[0-9]{1,2}){0,3}$/;

// A number as its text, a string as it stands; anything else is no accent. Blanks vanish,
// while "，" and "、" (with the blanks around them) separate numbers like ",".
export function cleanAccent(value) {
  let text;
  if (typeof value === 'number') text = String(value);
  else if (typeof value === 'string') text = value;
  else return '';
  const merged = text.replace(SEPARATOR_RUN, (run) => (SEPARATOR_MARK.test(run) ? ',' : ''));
  if (!ACCENT_FORM.test(merged)) return '';
  const numbers = [];
  for (const piece of merged.split(',')) {
    const number = Number(piece);
    if (!numbers.includes(number)) numbers.push(number);
  }
  return numbers.join(',');
}

// A small kana belongs to the mora before it; everything else, っ, ん and ー included,
// starts a mora of its own.
export function morae(kana) {
  const beats = [];
  for (const char of Array.from(kana ?? '')) {
    if (SMALL.includes(char) && beats.length > 0) beats[beats.length - 1] += char;
    else beats.push(char);
  }
  return beats;
}

function accentNumbers(accent) {
  const clean = cleanAccent(accent);
  return clean === '' ? [] : clean.split(',').map(Number);
}

export function accentLabel(accent) {
  return accentNumbers(accent)
    .map((n) => (n <= 10 ? CIRCLED[n] : `[${n}]`))
    .join('');
}

// Only the first, most common accent is drawn.
export function pitchBeats(reading, accent) {
  const numbers = accentNumbers(accent);
  const kana = String(reading ?? '').trim();
  if (numbers.length === 0 || !KANA_ONLY.test(kana)) return null;
  const n = numbers[0];
  const beats = morae(kana);
  if (n > beats.length) return null;
  return beats.map((text, i) => ({
    text,
    high: n === 0 ? i > 0 : n === 1 ? i === 0 : i >= 1 && i <= n - 1,
    drop: i === n - 1,
  }));
}

export function fillReading(element, reading, accent) {
  const beats = pitchBeats(reading, accent);
  if (beats === null) {
    element.textContent = reading ?? '';
    return element;
  }
  const doc = element.ownerDocument;
  const span = (className, text) => {
    const node = doc.createElement('span');
    node.className = className;
    node.textContent = text;
    return node;
  };
  element.classList.add('pitch');
  element.replaceChildren(
    ...beats.map((beat) => span((beat.high ? 'hi' : 'lo') + (beat.drop ? ' drop' : ''), beat.text)),
    span('pitch-num', accentLabel(accent)),
  );
  return element;
}
