// A scripted stand-in for the manager's bridge object, injected before the page's own scripts.
// It keeps a small library in memory, answers the manager methods the way the core does,
// pushes a coalesced "state" event after each change, and records every call.
// Its settings come from window.__fakeConfig: {decks: [{id, name, cards | size}], books,
// view, settings, platform, voiceLangs, lookup, random, today, hold: [method], chapterPart}.
// A book may be `unreadable` (its text is gone) and a chapter may be `many` ([text, count]).
(() => {
  const config = window.__fakeConfig || {};
  const calls = [];
  const violations = [];
  const listeners = new Set();
  document.addEventListener("securitypolicyviolation", (e) => {
    violations.push(e.violatedDirective + " " + e.blockedURI);
  });

  const settings = Object.assign(
    { enabled: true, revive: true, shortcutToggle: "Command+Shift+D", shortcutFamiliar: "" },
    config.settings || {},
  );
  let nextId = 1;
  const newId = () => "n" + nextId++;
  const fill = (deck) => {
    if (deck.cards) return deck.cards.map((c, i) => Object.assign({ id: deck.id + "-" + i, reading: "", back: "", example: "", note: "" }, c));
    const out = new Array(deck.size);
    for (let i = 0; i < deck.size; i += 1) {
      out[i] = { id: deck.id + "-" + i, front: "word " + i, reading: "", back: "meaning " + i, example: "", note: "" };
    }
    return out;
  };
  const decks = (config.decks || []).map((d, i) => ({
    id: d.id,
    name: d.name || d.id,
    color: d.color || ["#34d399", "#60a5fa", "#fbbf24"][i % 3],
    enabled: d.enabled !== false,
    lang: d.lang || "auto",
    speechLang: d.speechLang || "ja-JP",
    cards: fill(d),
  }));
  const progress = new Map(); // card id -> state
  // The part of a chapter from [paragraph, unit] on: config.chapterPart units at most (the whole
  // rest by default), cut anywhere, so that the page has to put the parts together.
  const chapterPart = (chapter, [para, at]) => {
    const paras = [];
    let left = config.chapterPart || Infinity;
    for (; para < chapter.paras.length && left > 0; para += 1, at = 0) {
      const text = chapter.paras[para].slice(at, at + left);
      paras.push(text);
      left -= text.length;
      if (at + text.length < chapter.paras[para].length) return { ...chapter, paras, next: [para, at + text.length] };
    }
    return { ...chapter, paras, next: para < chapter.paras.length ? [para, 0] : null };
  };
  // A chapter of `count` paragraphs, each its number and then `text` ("p17 a."), made as they
  // are asked for: a part holds what the core's would, a mebibyte of text (a few bytes counted
  // for each paragraph) or 2048 paragraphs.
  const manyPart = (chapter, [text, count], [para]) => {
    const paras = [];
    let left = config.chapterPart || 1 << 20;
    for (; para < count && left > 0 && paras.length < 2048; para += 1) {
      const made = "p" + para + " " + text;
      paras.push(made);
      left -= made.length + 4;
    }
    return { title: chapter.title, paras, heads: [], next: para < count ? [para, 0] : null };
  };
  const books = (config.books || []).map((b) => Object.assign({ author: "", lang: "auto", speechLang: "zh-CN", chars: 12345, pos: { ch: 0, para: 0, seg: 0 }, progress: 0, finished: false, readAt: 0 }, b));
  let reading = { state: "off", bookId: null };
  let notices = config.notices || [];
  let view = config.view === undefined ? null : config.view;
  let pushTimer = 0;

  const numbers = (id, seen) => ({ state: progress.get(id) || 0, seen: seen || 0, last: 0, stage: 0, due: 0, returning: false });
  const row = (card) => {
    const out = { id: card.id, front: card.front, reading: card.reading, back: card.back, example: card.example, note: card.note };
    if (card.accent) out.accent = card.accent;
    return Object.assign(out, numbers(card.id, card.seen));
  };
  const cardById = (id) => {
    for (const deck of decks) {
      const card = deck.cards.find((c) => c.id === id);
      if (card) return card;
    }
    return null;
  };
  const counts = (deck) => {
    const c = { total: deck.cards.length, unfamiliar: 0, familiar: 0, rotating: 0, returning: 0 };
    for (const card of deck.cards) {
      const state = progress.get(card.id) || 0;
      if (state === 2) c.familiar += 1;
      else c.unfamiliar += 1;
      if (state === 1) c.rotating += 1;
    }
    return c;
  };
  const snapshot = () => ({
    settings: Object.assign({}, settings),
    decks: decks.map((d) => ({ id: d.id, name: d.name, color: d.color, enabled: d.enabled, lang: d.lang, speechLang: d.speechLang, counts: counts(d) })),
    status: { state: settings.enabled ? "running" : "off", until: null },
    today: Object.assign({ shown: 42, familiar: 3 }, config.today),
    shortcutOk: true,
    shortcutFamiliarOk: true,
    shortcutBookToggleOk: true,
    shortcutBookBackOk: true,
    shortcutBookForwardOk: true,
    books: books.map((b) => Object.assign({}, b)),
    reading: Object.assign({}, reading),
    loginItem: false,
    notices: notices.slice(),
    env: Object.assign(
      { platform: config.platform || "linux", packaged: true, version: "0.1.0", dataDir: "/home/user/.local/share/Zorvane", touchBar: "none", onlineVoice: false, aiLookup: false },
      config.voiceLangs ? { voiceLangs: config.voiceLangs } : {},
      config.keyLabels ? { keyLabels: config.keyLabels } : {},
    ),
    audio: { available: true, active: true, loud: false, playing: [], ignored: [], mode: "process", mic: { on: false, listening: [], ignored: [] } },
  });
  const emit = (event) => {
    for (const listener of listeners) listener(event);
  };
  const changed = () => {
    if (pushTimer) return;
    pushTimer = setTimeout(() => {
      pushTimer = 0;
      emit({ type: "state", state: snapshot() });
    }, 40);
  };
  const deckOf = (id) => decks.find((d) => d.id === id);

  const methods = {
    getState() {
      const s = snapshot();
      s.view = view;
      view = null;
      return s;
    },
    getCards: (deckId, from, to) => (deckOf(deckId) ? deckOf(deckId).cards.slice(from ?? 0, to).map(row) : []),
    getCardProgress: (ids) => ids.map((id) => Object.assign({ id }, numbers(id, cardById(id)?.seen))),
    createDeck(options) {
      const deck = { id: newId(), name: (options && options.name) || "未命名词库", color: "#a78bfa", enabled: true, lang: "auto", speechLang: "", cards: [] };
      decks.push(deck);
      changed();
      return deck.id;
    },
    updateDeck(deckId, patch) {
      const deck = deckOf(deckId);
      if (!deck) return false;
      Object.assign(deck, patch);
      changed();
      return true;
    },
    deleteDeck(deckId) {
      const i = decks.findIndex((d) => d.id === deckId);
      if (i < 0) return false;
      decks.splice(i, 1);
      changed();
      return true;
    },
    resetDeck(deckId) {
      const deck = deckOf(deckId);
      if (!deck) return false;
      for (const card of deck.cards) progress.delete(card.id);
      changed();
      return true;
    },
    addCard(deckId, card) {
      const deck = deckOf(deckId);
      if (!deck || !card || !card.front) return null;
      const added = Object.assign({ reading: "", back: "", example: "", note: "" }, card, { id: newId() });
      deck.cards.push(added);
      changed();
      return added;
    },
    updateCard(deckId, cardId, patch) {
      const deck = deckOf(deckId);
      const card = deck && deck.cards.find((c) => c.id === cardId);
      if (!card) return null;
      Object.assign(card, patch);
      changed();
      return card;
    },
    deleteCards(deckId, ids) {
      const deck = deckOf(deckId);
      if (!deck || !Array.isArray(ids)) return 0;
      const gone = new Set(ids);
      const before = deck.cards.length;
      deck.cards = deck.cards.filter((c) => !gone.has(c.id));
      changed();
      return before - deck.cards.length;
    },
    setCardsState(deckId, ids, state) {
      const deck = deckOf(deckId);
      if (!deck || !Array.isArray(ids) || (state !== 1 && state !== 2)) return 0;
      const wanted = new Set(ids);
      let n = 0;
      for (const card of deck.cards) {
        if (wanted.has(card.id) && progress.get(card.id) !== state) {
          progress.set(card.id, state);
          n += 1;
        }
      }
      if (n > 0) changed();
      return n;
    },
    updateSettings(patch) {
      Object.assign(settings, patch);
      changed();
      return snapshot();
    },
    getBookChapter(bookId, index, from) {
      const book = books.find((b) => b.id === bookId);
      // A book whose chapters file is gone answers nothing, as the core does.
      if (!book || !book.chapters[index] || book.unreadable) return null;
      const many = book.chapters[index].many;
      if (many && Array.isArray(from)) return manyPart(book.chapters[index], many, from);
      const chapter = { title: book.chapters[index].title, paras: [], heads: [0] };
      // A chapter may give its paragraphs as [text, repeats] pairs, to make long ones cheaply.
      const texts = book.chapters[index].texts;
      if (Array.isArray(texts)) Object.assign(chapter, { paras: texts.map(([text, times]) => text.repeat(times)), heads: [] });
      else for (let i = 0; i < 12; i += 1) chapter.paras.push(i === 0 ? chapter.title : "第 " + (index + 1) + " 章第 " + i + " 段。风从山那边吹过来，雪还在下。");
      return Array.isArray(from) ? chapterPart(chapter, from) : chapter;
    },
    readBook(bookId) {
      reading = { state: "playing", bookId };
      return { ok: true };
    },
    readerControl: () => ({ ok: true }),
    lookupStatus: () => config.lookup || { ok: false },
    openLookupPlayer: () => false,
    lookupSaved: () => [],
    lookupExplain: () => ({ ok: true, text: "explained" }),
    lookupSave: () => ({ ok: true }),
    speakCard: () => ({ ok: true, queued: true }),
    speakSample: () => ({ ok: true, queued: true, front: "x", lang: "ja-JP" }),
    prepareSpeech: () => true,
    preview: () => ({ ok: true }),
    suspendShortcut: () => null,
    snooze: () => null,
    resume: () => null,
    dismissNotices() {
      notices = [];
      changed();
      return null;
    },
    openDataDir: () => "",
    restart: () => true,
    exportDeck: () => ({ saved: false }),
    revealFile: () => null,
    importCards: () => ({ deckId: null, added: 0, skipped: 0, full: 0, unreadable: 0 }),
    updateBook: () => true,
    deleteBook: () => true,
  };

  // Calls of a held method wait, unanswered, until the test releases them.
  const held = new Set(config.hold);
  const waiting = [];
  const api = {};
  for (const [name, fn] of Object.entries(methods)) {
    api[name] = (...args) => {
      calls.push({ method: name, args: JSON.parse(JSON.stringify(args)), at: performance.now() });
      return new Promise((resolve) => {
        const answer = () => resolve(fn(...args));
        if (held.has(name)) waiting.push({ name, answer });
        else setTimeout(answer, 0);
      });
    };
  }
  api.onEvent = (callback) => {
    listeners.add(callback);
    return () => listeners.delete(callback);
  };
  api.pathForFile = () => "";
  api.importBook = () => Promise.resolve({ ok: false, reason: "canceled" });

  window.__fake = {
    calls,
    violations,
    emit,
    push: () => emit({ type: "state", state: snapshot() }),
    setSeen(id, seen) {
      cardById(id).seen = seen;
    },
    setReading(next) {
      reading = next;
    },
    setVoiceLangs(next) {
      config.voiceLangs = next;
    },
    setLookup(next) {
      config.lookup = next;
    },
    callsOf: (name) => calls.filter((c) => c.method === name),
    hold(name, on) {
      if (on) held.add(name);
      else held.delete(name);
    },
    release(name) {
      for (let i = 0; i < waiting.length; ) {
        if (waiting[i].name === name) waiting.splice(i, 1)[0].answer();
        else i += 1;
      }
    },
  };
  window.api = api;
})();
