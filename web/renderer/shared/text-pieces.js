// Long book text shown progressively: a paragraph is cut into pieces of a few thousand
// characters, and only the pieces on screen, plus a margin, hold their content; in a paragraph
// of many pieces only those have elements at all. The others keep their height (measured once
// shown, estimated before) so the scroll bar stays true. A chapter of one paragraph of millions
// of characters then costs the page a few screens of layout and elements.

const PIECE_CHARS = 2000;
const MARGIN_PX = 1500;
// A cut looks back this far for the end of a word, so no word is split between two pieces.
const CUT_LOOKBACK = 64;
// The segmenter is shown this much more text on either side of where it looks: where a word
// ends depends on the characters around it, in Chinese and Japanese on a whole run of them.
const CUT_CONTEXT = 16;
const LEARN_MIN_CHARS = 200;
// A paragraph of more pieces than this keeps elements only for those near the view.
const RUN_MIN_PIECES = 8;

const segmenters = new Map();
function wordSegmenter(lang) {
  let found = segmenters.get(lang);
  if (!found) {
    try {
      found = new Intl.Segmenter(lang || undefined, { granularity: 'word' });
    } catch (_) {
      found = new Intl.Segmenter(undefined, { granularity: 'word' });
    }
    segmenters.set(lang, found);
  }
  return found;
}

function isAsciiWordUnit(code) {
  return (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a);
}

// The last word boundary in (start, limit] when the text there settles it alone: a run of ASCII
// letters and digits is one word, and a blank next to it ends it. Each segmenter call holds a
// break iterator of several kilobytes until the script engine collects it, which for a
// paragraph of millions of characters came to several times its size; most cuts need none.
function plainCut(text, start, limit) {
  const last = text.charCodeAt(limit);
  if (last === 0x20) return isAsciiWordUnit(text.charCodeAt(limit - 1)) ? limit : -1;
  if (!isAsciiWordUnit(last)) return -1;
  for (let at = limit; at > start; at -= 1) {
    const code = text.charCodeAt(at - 1);
    if (code === 0x20) return at;
    if (!isAsciiWordUnit(code)) return -1;
  }
  return -1;
}

// Cuts that the text does not settle alone ask the word segmenter about the few units before
// them. Each segmentation holds a break iterator and a copy of its text until the script engine
// collects it, which a page holding a long paragraph does seldom: one per cut came to several
// times the paragraph's size. The stretches before the next cuts are segmented together
// instead, one line each, as a line break ends any word.
const CUT_BATCH = 16;

// Where the pieces of `text` end, asked in order for each piece from where the last one ended:
// at the last word boundary before the size, else at the size, never inside a surrogate pair.
function pieceEnds(text, lang, size) {
  let spans = [];
  let next = 0;
  let segments = null;
  // The most a piece fell short of the size so far: the next cuts are guessed with it, and
  // their stretches taken wide enough for that.
  let shortfall = 0;

  function segmentAhead(limit) {
    spans = [];
    next = 0;
    let lines = '';
    for (let k = 0; k < CUT_BATCH && limit + k * size < text.length; k += 1) {
      const end = limit + k * size;
      const start = Math.max(0, end - k * shortfall - CUT_LOOKBACK - CUT_CONTEXT);
      spans.push({ start, limit: end, offset: lines.length + 1 });
      lines += '\n' + text.slice(start, end + 1 + CUT_CONTEXT);
    }
    segments = wordSegmenter(lang).segment(lines);
  }

  // The last word boundary in (low, limit], or `low` when there is none.
  function wordEnd(low, limit) {
    while (next < spans.length && spans[next].limit < limit) next += 1;
    if (!(next < spans.length && spans[next].start <= low)) segmentAhead(limit);
    const span = spans[next];
    const word = segments.containing(span.offset + limit - span.start);
    return Math.max(low, span.start + word.index - span.offset);
  }

  function cut(from, limit) {
    const low = Math.max(from + 1, limit - CUT_LOOKBACK);
    const plain = plainCut(text, low, limit);
    if (plain > low) return plain;
    const found = wordEnd(low, limit);
    if (found > low) return found;
    const code = text.charCodeAt(limit - 1);
    return code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit;
  }

  return (from) => {
    const end = cut(from, from + size);
    shortfall = Math.max(shortfall, from + size - end);
    return end;
  };
}

// A long paragraph's part as it crosses into another page: its UTF-8 bytes, whose buffer moves
// with the message instead of being copied, and its length in UTF-16 units.
export function partBytes(part) {
  return { utf8: new TextEncoder().encode(part), units: part.length };
}

function isPartBytes(part) {
  return (
    part !== null &&
    typeof part === 'object' &&
    part.utf8 instanceof Uint8Array &&
    Number.isInteger(part.units) &&
    part.units >= 0 &&
    part.units <= part.utf8.length
  );
}

// A part that is not ASCII notes where among its bytes every so many units start: reading near
// a unit then decodes from the mark before it to the mark after, not the whole part.
const MARK_UNITS = 64;
const utf8Decoder = new TextDecoder();

// A part kept as its UTF-8 bytes, read like a text. Decoding a whole part to read a few units of
// it left a string of twice its size behind each time, collected seldom: reading a paragraph of
// millions of characters once came to its size again.
class Utf8Part {
  constructor({ utf8, units }) {
    this.utf8 = utf8;
    this.length = units;
    // ASCII: each unit is the byte at its place.
    this.ascii = utf8.length === units;
    this.marks = null;
    this.block = { index: -1, text: '' };
  }

  // Where, for the k-th mark, the first character at or after unit k * MARK_UNITS starts, in
  // units and in bytes; the last mark is the end.
  noteMarks() {
    const { utf8 } = this;
    const count = Math.ceil(this.length / MARK_UNITS) + 1;
    const units = new Int32Array(count).fill(this.length);
    const bytes = new Int32Array(count).fill(utf8.length);
    units[0] = 0;
    bytes[0] = 0;
    let unit = 0;
    let next = 1;
    let goal = MARK_UNITS;
    for (let byte = 0; byte < utf8.length && next < count - 1; ) {
      const lead = utf8[byte];
      if (lead < 0x80) {
        byte += 1;
        unit += 1;
      } else {
        byte += lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        unit += lead < 0xf0 ? 1 : 2;
      }
      if (unit >= goal) {
        units[next] = unit;
        bytes[next] = byte;
        next += 1;
        goal += MARK_UNITS;
      }
    }
    this.marks = { units, bytes };
  }

  // The mark at or before unit `at`.
  markBefore(at) {
    if (!this.marks) this.noteMarks();
    const { units } = this.marks;
    const index = Math.min(Math.floor(at / MARK_UNITS), units.length - 2);
    return units[index] > at ? index - 1 : index;
  }

  decode(fromMark, toMark) {
    const { bytes } = this.marks;
    return utf8Decoder.decode(this.utf8.subarray(bytes[fromMark], bytes[toMark]));
  }

  charCodeAt(at) {
    if (this.ascii) return this.utf8[at];
    const index = this.markBefore(at);
    if (this.block.index !== index) this.block = { index, text: this.decode(index, index + 1) };
    return this.block.text.charCodeAt(at - this.marks.units[index]);
  }

  // Units [from, to), 0 <= from <= to <= length.
  slice(from, to) {
    if (from >= to) return '';
    if (this.ascii) return utf8Decoder.decode(this.utf8.subarray(from, to));
    const first = this.markBefore(from);
    const start = this.marks.units[first];
    return this.decode(first, this.markBefore(to - 1) + 1).slice(from - start, to - start);
  }
}

// A paragraph kept in the parts it came in: joining a paragraph of millions of characters would
// hold it twice while the copy is made. Parts that came as bytes stay bytes, so the receiving
// page holds the paragraph once. It answers what the piece view and the lookup page ask of a
// text: its length, its slices and its code units.
export class PartedText {
  constructor(parts) {
    this.parts = parts
      .map((part) => (typeof part === 'string' ? part : new Utf8Part(part)))
      .filter((part) => part.length > 0);
    this.starts = [];
    let length = 0;
    for (const part of this.parts) {
      this.starts.push(length);
      length += part.length;
    }
    this.length = length;
  }

  // The part that holds unit `at`.
  partAt(at) {
    let low = 0;
    let high = this.starts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.starts[middle] <= at) low = middle;
      else high = middle - 1;
    }
    return low;
  }

  slice(from = 0, to = this.length) {
    const start = Math.min(Math.max(from < 0 ? this.length + from : from, 0), this.length);
    const end = Math.min(Math.max(to < 0 ? this.length + to : to, start), this.length);
    let text = '';
    for (let i = this.partAt(start), at = start; at < end; i += 1) {
      const stop = Math.min(end, this.starts[i] + this.parts[i].length);
      text += this.parts[i].slice(at - this.starts[i], stop - this.starts[i]);
      at = stop;
    }
    return text;
  }

  charCodeAt(at) {
    if (!(at >= 0 && at < this.length)) return NaN;
    const i = this.partAt(at);
    return this.parts[i].charCodeAt(at - this.starts[i]);
  }

  toString() {
    return this.slice();
  }
}

// A paragraph as a page is handed it: its text, or the parts of a long one in order, as texts
// or as bytes; anything else is an empty paragraph.
export function paragraphText(value) {
  if (typeof value === 'string') return value;
  if (!Array.isArray(value) || !value.every((part) => typeof part === 'string' || isPartBytes(part))) return '';
  return value.length === 1 && typeof value[0] === 'string' ? value[0] : new PartedText(value);
}

// The [start, end) bounds of the pieces of `text`, in order; one piece for a short text.
export function pieceBounds(text, lang = '', size = PIECE_CHARS) {
  const bounds = [];
  const endOf = pieceEnds(text, lang, size);
  let from = 0;
  while (text.length - from > size) {
    const end = endOf(from);
    bounds.push([from, end]);
    from = end;
  }
  bounds.push([from, text.length]);
  return bounds;
}

// Brings a paragraph into a view `viewHeight` pixels high: centred when it fits, else from its
// start, so that a long paragraph is read from its beginning rather than its middle.
export function showParagraph(element, viewHeight) {
  const fits = element.getBoundingClientRect().height <= viewHeight;
  element.scrollIntoView({ block: fits ? 'center' : 'start' });
}

// The pieces of heights `heights`, stacked from 0, that reach into [low, high): at least one,
// the last one when all lie above. `before` and `after` are the heights of the pieces outside.
export function pieceWindow(heights, low, high) {
  let first = 0;
  let at = 0;
  while (first < heights.length - 1 && at + heights[first] <= low) at += heights[first++];
  const before = at;
  let last = first;
  do at += heights[last++];
  while (last < heights.length && at < high);
  let after = 0;
  for (let index = last; index < heights.length; index += 1) after += heights[index];
  return { first, last, before, after };
}

// Watches the pieces of the paragraphs inside `scroller` (null: the page itself). `fill(element)`
// gives a piece its content; a piece far from view is emptied and keeps its height. A paragraph
// of many pieces keeps elements only for the pieces near the view, with one spacer standing for
// the pieces before them and one for those after, so that its elements grow with the screen and
// not with its text. `lineHeight` and `width` give the text's measures in pixels; they are read
// often, so they should not ask the layout each time.
export function createPieceView({ scroller = null, fill, lineHeight, width }) {
  const filled = new Set();
  const near = new Set();
  let frame = 0;
  // Area one character takes, learnt from the pieces shown; until then a wide character's,
  // guessed when first needed (the text's measures are not known yet when the view is made).
  let areaPerChar = 0;

  // The document as root, not the implicit one, so that the margin applies inside a frame too.
  const options = { root: scroller || document, rootMargin: MARGIN_PX + 'px 0px' };
  const observer = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (entry.isIntersecting) show(entry.target);
      else hide(entry.target);
    }
  }, options);
  const runObserver = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      const run = entry.target.__run;
      if (!entry.isIntersecting) {
        near.delete(run);
        continue;
      }
      near.add(run);
      place(run);
    }
  }, options);
  (scroller || window).addEventListener('scroll', schedule, { passive: true });
  new ResizeObserver(schedule).observe(scroller || document.documentElement);

  function estimate(chars) {
    const area = areaPerChar || lineHeight() * lineHeight() * 0.6;
    const lines = Math.max(1, Math.ceil((chars * area) / Math.max(1, width()) / lineHeight()));
    return lines * lineHeight();
  }

  function view() {
    if (!scroller) return { top: 0, bottom: window.innerHeight };
    const box = scroller.getBoundingClientRect();
    return { top: box.top, bottom: box.bottom };
  }

  function show(element) {
    if (filled.has(element)) return;
    const before = element.getBoundingClientRect();
    element.style.height = '';
    fill(element);
    filled.add(element);
    const height = element.getBoundingClientRect().height;
    const chars = element.__chars;
    if (chars >= LEARN_MIN_CHARS) {
      const measured = (height * width()) / chars;
      areaPerChar = areaPerChar ? (areaPerChar + measured) / 2 : measured;
    }
    // Content above the view grew or shrank: keep what the reader looks at in place.
    if (before.bottom <= view().top && height !== before.height) {
      if (scroller) scroller.scrollTop += height - before.height;
      else window.scrollBy(0, height - before.height);
    }
    // Pieces that came out shorter than guessed may leave part of the margin without any.
    schedule();
  }

  function hide(element) {
    if (!filled.has(element)) return;
    element.style.height = element.getBoundingClientRect().height + 'px';
    element.replaceChildren();
    filled.delete(element);
  }

  // `height`: what the piece is taken to need until it is shown; null shows it at once.
  function watch(element, chars, height) {
    element.__chars = chars;
    if (height === null) show(element);
    else element.style.height = height + 'px';
    observer.observe(element);
  }

  function drop(element) {
    observer.unobserve(element);
    filled.delete(element);
    element.remove();
  }

  function schedule() {
    if (frame || near.size === 0) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      for (const run of near) place(run);
    });
  }

  // Gives a long paragraph elements for the pieces within the margin of the view, and its
  // spacers the height of the others, as measured when they were last shown or else guessed.
  function place(run) {
    const { bounds, heights, shown } = run;
    shown.forEach((element, i) => {
      heights[run.first + i] = element.getBoundingClientRect().height;
    });
    const { top, bottom } = view();
    // The spacer before the pieces starts where the first piece would.
    const origin = run.before.getBoundingClientRect().top;
    const { first, last, before: beforeHeight, after: afterHeight } = pieceWindow(
      heights,
      top - MARGIN_PX - origin,
      bottom + MARGIN_PX - origin,
    );
    if (first === run.first && last === run.first + shown.length) return;
    const kept = [];
    shown.forEach((element, i) => {
      const index = run.first + i;
      if (index >= first && index < last) kept[index - first] = element;
      else drop(element);
    });
    const anchor = kept.find(Boolean) || run.after;
    for (let index = first; index < last; index += 1) {
      if (kept[index - first]) continue;
      const [from, to] = bounds[index];
      const element = run.make(from, to);
      kept[index - first] = element;
      run.element.insertBefore(element, index < run.first ? anchor : run.after);
      watch(element, to - from, heights[index]);
    }
    run.before.style.height = beforeHeight + 'px';
    run.after.style.height = afterHeight + 'px';
    run.first = first;
    run.shown = kept;
  }

  function spacer() {
    const element = document.createElement('div');
    element.className = 'piece-spacer';
    return element;
  }

  return {
    // Adds the pieces of a paragraph to its `element`: `bounds` as `pieceBounds` gives them,
    // `make(from, to)` makes one piece's empty element; `now` fills every piece at once.
    add(element, bounds, make, now) {
      if (now || bounds.length <= RUN_MIN_PIECES) {
        for (const [from, to] of bounds) {
          const piece = make(from, to);
          element.append(piece);
          watch(piece, to - from, now ? null : estimate(to - from));
        }
        return;
      }
      const run = {
        element,
        bounds,
        make,
        heights: Float64Array.from(bounds, ([from, to]) => estimate(to - from)),
        before: spacer(),
        after: spacer(),
        first: 0,
        shown: [],
      };
      element.__run = run;
      element.append(run.before, run.after);
      let total = 0;
      for (const height of run.heights) total += height;
      run.after.style.height = total + 'px';
      runObserver.observe(element);
    },
    // Draws every shown piece again, after what their content depends on changed.
    refill() {
      for (const element of filled) {
        element.replaceChildren();
        fill(element);
      }
    },
    clear() {
      observer.disconnect();
      runObserver.disconnect();
      cancelAnimationFrame(frame);
      frame = 0;
      filled.clear();
      near.clear();
    },
  };
}
