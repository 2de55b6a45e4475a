// The lookup page: book text split into words; a click (or a selection and "AI 解释") asks the
// host for an explanation, the star saves the word into the book's word deck. The page never
// reaches the network or the library itself: everything goes through its host's messages.

import { createPieceView, paragraphText, pieceBounds, showParagraph } from '../shared/text-pieces.js';

const STRIP_MAX = 600;
const ASK_TIMEOUT_MS = 100000;
const BUSY_DELAY_MS = 60;
const VERSION = 1;
const CONTEXT_MAX = 4000;
// Sentences are looked for this far around a word, not in the whole of a long paragraph.
const SENTENCE_REACH = 1000;
const TITLE_MAX = 200;
const TERM_MAX = 200;
const THEMES = ['light', 'dark', 'eye', 'green', 'auto'];
const LANG_FORM = /^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$/;
const TEXTS = {
  close: '关闭',
  readFrom: '从这一段开始读',
  waiting: 'AI 正在解释',
  star: '收藏到生词词库',
  ask: 'AI 解释',
  timeout: 'AI 太久没回话，再试一次吧。',
  failed: '没能解释，再试一次吧。',
  retry: '再试一次',
  saveFailed: '没能收藏，再试一次吧。',
};

const query = new URLSearchParams(window.location.search);
const strip = query.get('mode') === 'strip';
const framed = window.parent !== window;
const root = document.getElementById('root');

const state = {
  book: { id: '', title: '' },
  lang: '',
  saved: new Set(),
  blocks: [],
  context: '',
  now: null,
  waiting: new Map(),
  explained: new Map(),
  seq: 0,
  card: null,
  bubble: null,
  busy: false,
  height: -1,
  metrics: { line: 0, width: 0 },
};

const pieces = createPieceView({
  fill: fillPiece,
  lineHeight: () => state.metrics.line,
  width: () => state.metrics.width,
});

// White space runs become one blank, trimmed; a non-text is empty.
function clean(value) {
  return typeof value === 'string' ? value.replace(/\s+/g, ' ').trim() : '';
}

// Cut to `max` UTF-16 units without leaving half a character.
function cut(text, max) {
  if (text.length <= max) return text;
  const code = text.charCodeAt(max - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
}

const segmenters = new Map();
function segmenter(granularity) {
  const key = state.lang + '\n' + granularity;
  let found = segmenters.get(key);
  if (!found) {
    try {
      found = new Intl.Segmenter(state.lang || undefined, { granularity });
    } catch (_) {
      found = new Intl.Segmenter(undefined, { granularity });
    }
    segmenters.set(key, found);
  }
  return found;
}

function sentencesOf(text) {
  return Array.from(segmenter('sentence').segment(text), (s) => ({
    start: s.index,
    end: s.index + s.segment.length,
  }));
}

// The sentences of `text` that reach into [from, to), looked for within `reach` characters
// of it; offsets are the text's own.
function sentencesNear(text, from, to, reach) {
  const start = Math.max(0, from - reach);
  const end = Math.min(text.length, to + reach);
  return sentencesOf(text.slice(start, end))
    .map((s) => ({ start: s.start + start, end: s.end + start }))
    .filter((s) => s.end > from && s.start < to);
}

// --- messages -------------------------------------------------------------------------------

function post(type, fields) {
  const target = framed ? window.parent : window;
  const origin = window.location.origin === 'null' ? '*' : window.location.origin;
  target.postMessage(Object.assign({ from: 'reader', type }, fields || {}), origin);
}

function ask(type, fields) {
  state.seq += 1;
  const id = type[0] + state.seq;
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      state.waiting.delete(id);
      resolve({ ok: false, error: TEXTS.timeout });
    }, ASK_TIMEOUT_MS);
    state.waiting.set(id, (answer) => {
      clearTimeout(timer);
      state.waiting.delete(id);
      resolve(answer);
    });
    post(type, Object.assign({ id }, fields));
  });
}

function onHostMessage(event) {
  const data = event.data;
  if (!data || typeof data !== 'object' || data.from !== 'host') return;
  if (event.source !== (framed ? window.parent : window)) return;
  if (event.origin !== window.location.origin) return;
  switch (data.type) {
    case 'hello':
      post('ready', { mode: strip ? 'strip' : 'page', version: VERSION });
      break;
    case 'show':
      show(data);
      break;
    case 'now':
      if (!strip) markNow(data.para, data.scroll !== false);
      break;
    case 'explained':
    case 'saved': {
      const settle = state.waiting.get(data.id);
      if (settle) settle(data);
      break;
    }
    case 'saved-list':
      if (Array.isArray(data.saved)) {
        state.saved = savedSet(data.saved);
        rerender();
      }
      break;
    default:
      break;
  }
}

function savedSet(list) {
  return new Set(list.filter((t) => typeof t === 'string' && t !== ''));
}

// --- rendering ------------------------------------------------------------------------------

function savedRanges(text) {
  const ranges = [];
  const lower = text.toLowerCase();
  for (const term of state.saved) {
    const needle = term.toLowerCase();
    if (!needle) continue;
    let at = lower.indexOf(needle);
    while (at !== -1) {
      ranges.push([at, at + needle.length]);
      at = lower.indexOf(needle, at + needle.length);
    }
  }
  return ranges;
}

// One piece of a block: in the page, a paragraph's first piece leads with its "▶" button.
function fillPiece(element) {
  const { block, from, to } = element.__piece;
  const { dim } = block;
  if (block.index !== null && from === 0) element.append(readFromButton(block.index));
  const text = block.text.slice(from, to);
  const ranges = savedRanges(text);
  for (const part of segmenter('word').segment(text)) {
    const start = from + part.index;
    const end = start + part.segment.length;
    const outside = dim && (end <= dim[0] || start >= dim[1]);
    if (!part.isWordLike) {
      if (outside) {
        const span = document.createElement('span');
        span.className = 'off';
        span.textContent = part.segment;
        element.append(span);
      } else {
        element.append(part.segment);
      }
      continue;
    }
    const word = document.createElement('span');
    word.className = 'w';
    if (ranges.some(([a, b]) => a + from < end && b + from > start)) word.classList.add('saved');
    if (outside) word.classList.add('off');
    word.dataset.start = String(start);
    word.textContent = part.segment;
    element.append(word);
  }
}

function readFromButton(index) {
  const play = document.createElement('button');
  play.className = 'para-btn';
  play.textContent = '▶';
  play.title = TEXTS.readFrom;
  play.setAttribute('aria-label', TEXTS.readFrom);
  play.addEventListener('click', () => post('read-from', { para: index }));
  return play;
}

// `index` is the paragraph's number in the page, null for the popup's text.
function addBlock(text, dim, container, index) {
  const element = document.createElement('div');
  element.className = 'block';
  // The book's language picks the face: the page itself is Chinese, and a CJK face would set
  // the quotes of an English book full-width.
  if (state.lang) element.lang = state.lang;
  const block = { element, text, dim, index };
  element.__block = block;
  state.blocks.push(block);
  container.append(element);
  const makePiece = (from, to) => {
    const piece = document.createElement('div');
    piece.className = 'piece';
    piece.__piece = { block, from, to };
    return piece;
  };
  pieces.add(element, pieceBounds(text, state.lang), makePiece, strip);
  return block;
}

function rerender() {
  pieces.refill();
}

// The shown text inside its paragraph, widened to whole sentences; white space is ignored
// when the two are matched.
function aroundShown(shown, para) {
  const kept = [];
  let squeezed = '';
  for (let i = 0; i < para.length; i += 1) {
    if (!/\s/.test(para[i])) {
      kept.push(i);
      squeezed += para[i];
    }
  }
  const needle = shown.replace(/\s+/g, '');
  const at = needle ? squeezed.indexOf(needle) : -1;
  if (at === -1) return { text: shown, dim: null };
  const from = kept[at];
  const to = kept[at + needle.length - 1] + 1;
  let start = from;
  let end = to;
  for (const s of sentencesOf(para)) {
    if (s.end > from && s.start < to) {
      start = Math.min(start, s.start);
      end = Math.max(end, s.end);
    }
  }
  if (end - start > STRIP_MAX) return { text: para.slice(from, to), dim: null };
  return { text: para.slice(start, end), dim: [from - start, to - start] };
}

function show(m) {
  const book = m.book && typeof m.book === 'object' ? m.book : {};
  state.book = { id: clean(book.id), title: cut(clean(book.title), TITLE_MAX) };
  state.lang = typeof m.lang === 'string' && LANG_FORM.test(m.lang) ? m.lang : '';
  if (Array.isArray(m.saved)) state.saved = savedSet(m.saved);
  if (THEMES.includes(m.theme)) document.documentElement.dataset.theme = m.theme;
  if ('fontSize' in m) {
    const size = m.fontSize;
    if (typeof size === 'number' && size >= 10 && size <= 60) {
      document.documentElement.style.setProperty('--font', size + 'px');
    } else {
      document.documentElement.style.removeProperty('--font');
    }
  }
  closeCard();
  closeBubble();
  window.getSelection().removeAllRanges();
  pieces.clear();
  state.blocks = [];
  root.replaceChildren();
  measureText();
  if (strip) {
    const shown = clean(Array.isArray(m.text) ? m.text.join('') : m.text);
    state.context = cut(clean(m.context), CONTEXT_MAX);
    const head = document.createElement('div');
    head.className = 'head';
    const title = document.createElement('span');
    title.textContent = state.book.title;
    head.append(title, closeButton(() => post('close')));
    root.append(head);
    const around = state.context ? aroundShown(shown, state.context) : { text: shown, dim: null };
    addBlock(around.text, around.dim, root, null);
  } else {
    const heads = new Set(Array.isArray(m.heads) ? m.heads : []);
    const paras = Array.isArray(m.paras) ? m.paras : [];
    paras.forEach((para, index) => {
      const block = addBlock(paragraphText(para), null, root, index);
      if (heads.has(index)) block.element.classList.add('head-style');
    });
    window.scrollTo(0, 0);
    if (Number.isInteger(m.now)) markNow(m.now, m.scroll !== false);
  }
  state.height = -1;
  reportSize();
}

// The text's line height and the width it wraps in, read once per shown text and on resize:
// the pieces' estimates need them for every paragraph.
function measureText() {
  const probe = document.createElement('div');
  probe.className = 'block';
  probe.textContent = 'M';
  root.append(probe);
  state.metrics = { line: probe.getBoundingClientRect().height || 20, width: root.clientWidth || 1 };
  probe.remove();
}

function markNow(para, scroll) {
  state.now = Number.isInteger(para) ? para : null;
  state.blocks.forEach((block, index) => {
    block.element.classList.toggle('now', index === state.now);
  });
  const current = state.blocks[state.now];
  if (current && scroll) showParagraph(current.element, window.innerHeight);
}

function closeButton(onClick) {
  const button = document.createElement('button');
  button.className = 'close';
  button.textContent = '×';
  button.title = TEXTS.close;
  button.setAttribute('aria-label', TEXTS.close);
  button.addEventListener('click', onClick);
  return button;
}

// --- explaining -----------------------------------------------------------------------------

function sentenceAt(text, start, length) {
  const parts = sentencesNear(text, start, start + length, SENTENCE_REACH);
  if (parts.length === 0) return text.slice(start, start + length).trim();
  return text.slice(parts[0].start, parts[parts.length - 1].end).trim();
}

// The text around a word that goes with its question: the whole paragraph when it is short,
// else the stretch of it around the word.
function contextOf(block, start) {
  if (strip) return cut(state.context || block.text, CONTEXT_MAX);
  const from = Math.max(0, Math.min(start - CONTEXT_MAX / 2, block.text.length - CONTEXT_MAX));
  const lead = block.text.charCodeAt(from);
  const begin = lead >= 0xdc00 && lead <= 0xdfff ? from + 1 : from;
  return cut(block.text.slice(begin, begin + CONTEXT_MAX), CONTEXT_MAX);
}

function explainWord(word) {
  const block = word.closest('.block').__block;
  const start = Number(word.dataset.start);
  explain({
    term: word.textContent,
    sentence: sentenceAt(block.text, start, word.textContent.length),
    context: contextOf(block, start),
    anchor: word,
    block,
  });
}

async function explain(request) {
  closeCard();
  closeBubble();
  if (request.anchor) request.anchor.classList.add('explaining');
  const card = openCard(request);
  const key = request.term + '\n' + request.sentence;
  let answer = state.explained.get(key);
  if (!answer) {
    answer = await ask('explain', {
      book: state.book,
      lang: state.lang,
      term: request.term,
      sentence: request.sentence,
      context: request.context,
    });
    if (answer.ok) state.explained.set(key, answer);
  }
  if (state.card !== card) return;
  if (answer.ok && answer.result) fillCard(card, request, answer.result);
  else failCard(card, request, answer.error || TEXTS.failed);
}

function openCard(request) {
  const element = document.createElement('div');
  element.className = 'card';
  const waiting = document.createElement('div');
  waiting.className = 'waiting';
  waiting.textContent = TEXTS.waiting;
  const top = document.createElement('div');
  top.className = 'top';
  const term = document.createElement('span');
  term.className = 'term';
  term.textContent = request.term;
  top.append(term, closeButton(closeCard));
  element.append(top, waiting);
  if (strip) {
    root.append(element);
  } else {
    root.append(element);
    placeCard(element, request.anchor);
  }
  state.card = { element, term: request.term, sentence: request.sentence, anchor: request.anchor };
  return state.card;
}

function placeCard(element, anchor) {
  if (!anchor) return;
  const box = anchor.getBoundingClientRect();
  const base = root.getBoundingClientRect();
  const width = Math.min(440, document.documentElement.clientWidth - 16);
  let left = box.left - base.left;
  left = Math.max(8 - base.left, Math.min(left, document.documentElement.clientWidth - base.left - width - 8));
  element.style.left = left + 'px';
  element.style.top = box.bottom - base.top + 6 + 'px';
}

function line(className, text) {
  const div = document.createElement('div');
  div.className = className;
  div.textContent = text;
  return div;
}

function fillCard(card, request, result) {
  const element = card.element;
  element.replaceChildren();
  const top = document.createElement('div');
  top.className = 'top';
  const term = document.createElement('span');
  term.className = 'term';
  term.textContent = result.term || request.term;
  top.append(term);
  if (result.reading) top.append(Object.assign(document.createElement('span'), { className: 'reading', textContent: result.reading }));
  if (result.partOfSpeech) top.append(Object.assign(document.createElement('span'), { className: 'pos', textContent: result.partOfSpeech }));
  const star = document.createElement('button');
  star.className = 'star';
  star.title = TEXTS.star;
  star.setAttribute('aria-label', TEXTS.star);
  const note = line('note', '');
  const isSaved = () => state.saved.has(result.term) || state.saved.has(card.term);
  const paintStar = () => {
    star.textContent = isSaved() ? '★' : '☆';
    star.classList.toggle('on', isSaved());
  };
  paintStar();
  star.addEventListener('click', async () => {
    if (isSaved() || star.disabled) return;
    star.disabled = true;
    const answer = await ask('save', {
      book: state.book,
      lang: state.lang,
      term: result.term,
      reading: result.reading,
      accent: result.accent,
      meaning: result.meaning,
      explanation: result.explanation,
      sentence: request.sentence,
    });
    star.disabled = false;
    if (!answer.ok) {
      note.textContent = TEXTS.saveFailed;
      return;
    }
    state.saved.add(answer.term);
    note.textContent = answer.added
      ? '已放进「' + answer.deck + '」词库'
      : '「' + answer.deck + '」词库里已经有了';
    paintStar();
    rerender();
  });
  top.append(star, closeButton(closeCard));
  element.append(top);
  if (result.meaning) element.append(line('meaning', result.meaning));
  if (result.explanation) element.append(line('explanation', result.explanation));
  if (result.sentenceTranslation) element.append(line('tr', result.sentenceTranslation));
  for (const example of Array.isArray(result.examples) ? result.examples : []) {
    const div = line('example', example.text);
    div.lang = state.lang;
    element.append(div);
    if (example.translation) element.append(line('tr', example.translation));
  }
  element.append(note);
}

function failCard(card, request, error) {
  const element = card.element;
  element.querySelector('.waiting')?.remove();
  const row = line('error', error);
  const retry = document.createElement('button');
  retry.className = 'retry';
  retry.textContent = TEXTS.retry;
  retry.addEventListener('click', () => explain(request));
  row.append(' ', retry);
  element.append(row);
}

function closeCard() {
  if (!state.card) return;
  state.card.element.remove();
  if (state.card.anchor) state.card.anchor.classList.remove('explaining');
  state.card = null;
}

// --- selection ------------------------------------------------------------------------------

function closeBubble() {
  if (state.bubble) state.bubble.remove();
  state.bubble = null;
}

function blockOf(node) {
  const element = node && (node.nodeType === 1 ? node : node.parentElement);
  const found = element && element.closest('.block');
  return found ? found.__block : null;
}

// The selection's start inside its block's text, counted from the piece it starts in (the
// pieces before it may be empty). A selection dragged in from the block's edge starts on the
// block itself, between pieces: it then starts where the first piece it reaches begins.
function selectionOffset(range, block) {
  const node = range.startContainer;
  const piece = (node.nodeType === 1 ? node : node.parentElement).closest('.piece');
  if (!piece) {
    const first = Array.from(block.element.children).find(
      (child) => child.__piece && range.intersectsNode(child),
    );
    return first ? first.__piece.from : 0;
  }
  const before = document.createRange();
  before.selectNodeContents(piece);
  before.setEnd(range.startContainer, range.startOffset);
  const skipped = Array.from(piece.querySelectorAll('.para-btn'))
    .filter((b) => before.intersectsNode(b))
    .reduce((n, b) => n + b.textContent.length, 0);
  return piece.__piece.from + before.toString().length - skipped;
}

function onMouseUp() {
  const selection = window.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return;
  const range = selection.getRangeAt(0);
  const block = blockOf(range.startContainer);
  if (!block || block !== blockOf(range.endContainer)) return;
  const term = cut(clean(selection.toString()), TERM_MAX);
  if (!term) return;
  const start = selectionOffset(range, block);
  const length = range.toString().length;
  closeBubble();
  const bubble = document.createElement('button');
  bubble.className = 'bubble';
  bubble.textContent = TEXTS.ask;
  bubble.addEventListener('mousedown', (event) => event.preventDefault());
  bubble.addEventListener('click', () => {
    window.getSelection().removeAllRanges();
    explain({
      term,
      sentence: sentenceAt(block.text, start, length),
      context: contextOf(block, start),
      anchor: null,
      block,
    });
  });
  document.body.append(bubble);
  state.bubble = bubble;
  const box = range.getBoundingClientRect();
  const width = bubble.offsetWidth;
  const height = bubble.offsetHeight;
  let top = box.top + window.scrollY - height - 6;
  if (box.top - height - 6 < 0) top = box.bottom + window.scrollY + 4;
  const maxLeft = document.documentElement.clientWidth - width - 4;
  const left = Math.max(4, Math.min(box.left + box.width / 2 - width / 2, maxLeft));
  bubble.style.top = Math.max(4, top) + 'px';
  bubble.style.left = left + window.scrollX + 'px';
}

// --- busy and size --------------------------------------------------------------------------

let busyTimer = 0;
function scheduleBusy() {
  clearTimeout(busyTimer);
  busyTimer = setTimeout(() => {
    const selection = window.getSelection();
    const busy = Boolean(state.card || state.bubble || (selection && !selection.isCollapsed));
    if (busy !== state.busy) {
      state.busy = busy;
      post('busy', { busy });
    }
  }, BUSY_DELAY_MS);
}

function reportSize() {
  if (!strip) return;
  const height = Math.ceil(root.getBoundingClientRect().height);
  if (height === state.height) return;
  state.height = height;
  post('size', { height });
}

function start() {
  window.addEventListener('message', onHostMessage);
  root.addEventListener('click', (event) => {
    const word = event.target.closest && event.target.closest('.w');
    if (!word) return;
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed) return;
    explainWord(word);
  });
  document.addEventListener('mouseup', () => setTimeout(onMouseUp, 0));
  document.addEventListener('mousedown', (event) => {
    if (strip || !state.card) return;
    const inside = event.target.closest && event.target.closest('.card, .bubble, .w');
    if (!inside) closeCard();
  });
  document.addEventListener('selectionchange', () => {
    const selection = window.getSelection();
    if (selection && selection.isCollapsed) closeBubble();
    scheduleBusy();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    if (state.card || state.bubble) {
      closeCard();
      closeBubble();
    } else {
      post('close');
    }
  });
  new MutationObserver(() => {
    scheduleBusy();
    reportSize();
  }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  new ResizeObserver(() => {
    reportSize();
    if (root.clientWidth !== state.metrics.width && state.blocks.length > 0) measureText();
  }).observe(root);
  post('ready', { mode: strip ? 'strip' : 'page', version: VERSION });
}

start();
