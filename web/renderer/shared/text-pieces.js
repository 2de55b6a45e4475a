// Long book text shown progressively: a paragraph is cut into pieces of a few thousand
// characters, and only the pieces on screen, plus a margin, hold their content. The others keep
// their height (measured once shown, estimated before) so the scroll bar stays true. A chapter
// of one paragraph of millions of characters then costs the page a few screens of layout.

const PIECE_CHARS = 2000;
const MARGIN_PX = 1500;
// A cut looks back this far for the end of a word, so no word is split between two pieces.
const CUT_LOOKBACK = 64;
const LEARN_MIN_CHARS = 200;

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

// Where a piece that may end at `limit` ends: at the last word boundary before it, else at
// `limit` itself, never inside a surrogate pair.
function cutBefore(text, from, limit, lang) {
  const start = Math.max(from + 1, limit - CUT_LOOKBACK);
  let best = -1;
  for (const part of wordSegmenter(lang).segment(text.slice(start, limit + 1))) {
    const at = start + part.index;
    if (at > start && at <= limit) best = at;
  }
  if (best > from) return best;
  const code = text.charCodeAt(limit - 1);
  return code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit;
}

// A paragraph kept in the parts it came in: joining a paragraph of millions of characters would
// hold it twice while the copy is made. It answers what the piece view and the lookup page ask
// of a text: its length, its slices and its code units.
export class PartedText {
  constructor(parts) {
    this.parts = parts.filter((part) => part !== '');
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
    return this.parts.join('');
  }
}

// A paragraph as a page is handed it: its text, or the parts of a long one in order; anything
// else is an empty paragraph.
export function paragraphText(value) {
  if (typeof value === 'string') return value;
  if (!Array.isArray(value) || !value.every((part) => typeof part === 'string')) return '';
  return value.length === 1 ? value[0] : new PartedText(value);
}

// The [start, end) bounds of the pieces of `text`, in order; one piece for a short text.
export function pieceBounds(text, lang = '', size = PIECE_CHARS) {
  const bounds = [];
  let from = 0;
  while (text.length - from > size) {
    const end = cutBefore(text, from, from + size, lang);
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

// Watches piece elements inside `scroller` (null: the page itself). `fill(element)` gives an
// element its content; an element far from view is emptied and keeps its height. `lineHeight`
// and `width` give the text's measures in pixels; they are read often, so they should not ask
// the layout each time.
export function createPieceView({ scroller = null, fill, lineHeight, width }) {
  const filled = new Set();
  // Area one character takes, learnt from the pieces shown; until then a wide character's,
  // guessed when first needed (the text's measures are not known yet when the view is made).
  let areaPerChar = 0;

  const observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (entry.isIntersecting) show(entry.target);
        else hide(entry.target);
      }
    },
    // The document as root, not the implicit one, so that the margin applies inside a frame too.
    { root: scroller || document, rootMargin: MARGIN_PX + 'px 0px' },
  );

  function estimate(chars) {
    const area = areaPerChar || lineHeight() * lineHeight() * 0.6;
    const lines = Math.max(1, Math.ceil((chars * area) / Math.max(1, width()) / lineHeight()));
    return lines * lineHeight();
  }

  function viewTop() {
    return scroller ? scroller.getBoundingClientRect().top : 0;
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
    if (before.bottom <= viewTop() && height !== before.height) {
      if (scroller) scroller.scrollTop += height - before.height;
      else window.scrollBy(0, height - before.height);
    }
  }

  function hide(element) {
    if (!filled.has(element)) return;
    element.style.height = element.getBoundingClientRect().height + 'px';
    element.replaceChildren();
    filled.delete(element);
  }

  return {
    // Adds an empty piece element of `chars` characters; `now` fills it at once.
    watch(element, chars, now) {
      element.__chars = chars;
      if (now) show(element);
      else element.style.height = estimate(chars) + 'px';
      observer.observe(element);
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
      filled.clear();
    },
  };
}
