// The book page: the remote control and bookmark of one book, its text (or the lookup page in
// its place) and the reading settings.

import { plainText } from "../../shared/book-text.js";
import { lookupPageUrl, readerMessage } from "../../shared/lookup.js";
import { SPEECH_LANGS, speechLangLabel } from "../../shared/speech.js";
import { bookSizeText } from "../../shared/time-text.js";
import { PartedText, createPieceView, paragraphText, partBytes, pieceBounds, showParagraph } from "../shared/text-pieces.js";
import {
  h, clear, icon, button, iconButton, select, toast, confirmDialog, openMenu,
} from "./dom.js";
import { createSettingsSync } from "./settings-sync.js";
import { createBookPreview, previewTexts } from "./book-preview.js";
import { IDLE_CHOICES, createSettingControls, settingRow as row } from "./setting-controls.js";

export const LOOKUP_READY_TIMEOUT_MS = 8000;
export const LOOKUP_RECHECK_MS = 5000;
export const LOOKUP_OPEN_TRIES = 20;
const CACHE_LIMIT = 6;
// A chapter of up to this many paragraphs is fetched and shown whole. A longer one is held a
// window at a time: WINDOW_PARAS paragraphs, WINDOW_LEAD of them before the one looked for, and
// fetched again around the view as it is scrolled. A chapter of millions of paragraphs is then
// held, and laid out, as a normal one is.
const WHOLE_PARAS = 5000;
const WINDOW_PARAS = 1200;
const WINDOW_LEAD = 400;
// How near an end of the window the view may come before the window moves.
const WINDOW_EDGE = 100;
// The scroll height the paragraphs outside the window stand in for at most: a layout length
// beyond some 33 million pixels is cut by the engine.
const WINDOWED_HEIGHT_CAP = 16000000;
const REWINDOW_MS = 60;
const PARA_GAP_PX = 14;
const DRAG_RESTART_MS = 220;
const RESIZE_RESTART_MS = 150;
const PREVIEW_AT_ONCE = ["bookTheme", "bookFont", "bookWordGap", "bookEmphasis", "bookAlternate", "bookRuby"];
const PREVIEW_DRAGGED = ["bookFontSize", "bookRate", "bookChunk", "bookSpacing"];
const SAVED_REFRESH_MS = 1000;
const TIP_PLAIN = "点正文里的哪一段，就从哪一段开始读";
const TIP_LOOKUP = "点一个词、圈一段就有 AI 解释 · 每段左边的 ▶ 是从这一段开始读";
const OPENING_CHAPTER = "正在打开这一章…";
const MISSING_CHAPTER = "这一章的正文读不出来了（文件可能被删了）。从书架上删掉这本书，再导入一次。";

const LOOKUP_NOTES = {
  offline: ["Quorvel没开，正文里查不了词。打开它之后，这里可以直接点词、圈词看 AI 解释。", "打开Quorvel"],
  opening: ["正在打开Quorvel…", "打开Quorvel"],
  failed: ["Quorvel没能启动起来。到 quorvel 文件夹里把播放器打开，这里会自己接上。", "再试一次"],
  down: ["Quorvel停了，现在查不了词。", "打开Quorvel"],
  broken: ["Quorvel开着，但它的查词页面打不开，先用不带查词的正文。", "再试一次"],
};

export function bookEmpty(ctx) {
  return h(
    "div",
    { class: "empty-block" },
    icon("book", 30),
    h("h2", null, "读书", h("span", { class: "badge beta" }, "Beta")),
    h("p", null, "把 EPUB 电子书导入进来，正文会一句一句排成一条，从屏幕上匀速滚过去：一次只看一行，不用自己找读到哪了。"),
    h("p", null, "字号、字距、速度、底色都可以调，还能让它跟着读出声。给看大段文字容易串行、走神的人准备的（阅读障碍、ADHD）。"),
    h(
      "div",
      { class: "empty-actions" },
      button("导入 EPUB 电子书…", { kind: "primary", iconName: "import", onClick: () => ctx.importBook() }),
      button("导入解压的 EPUB 文件夹…", { iconName: "folder", onClick: () => ctx.importBookFolder() }),
    ),
    h("p", { class: "muted" }, "也可以把 .epub 文件直接拖进这个窗口。漫画、扫描版这类没有文字的书读不了。"),
  );
}

const darkQuery = window.matchMedia("(prefers-color-scheme: dark)");
const themeNow = () => (darkQuery.matches ? "dark" : "light");

export function mountBookView(root, ctx, bookId) {
  let state = ctx.getState();
  let alive = true;
  const bookOf = () => state.books.find((b) => b.id === bookId);
  let book = bookOf();
  const mine = () => !!state.reading && state.reading.bookId === bookId && state.reading.state !== "off";
  const sync = createSettingsSync(ctx, state.settings);
  const s = () => sync.get();
  let tab = "text";
  let shownChapter = 0;
  let nowChapter = book ? book.pos.ch : 0;
  let loadNumber = 0;
  let chapterLoading = false;
  const cache = new Map();
  let markedPara = -1;
  let actionsKey = "";
  const timers = { recheck: 0, saved: 0, open: 0, preview: 0, rewindow: 0 };
  const lookup = {
    frame: null,
    origin: "",
    source: "",
    ready: false,
    busy: false,
    down: false,
    broken: false,
    opening: false,
    sentNow: undefined,
    asks: 0,
    readyTimer: 0,
    savedJson: "",
    savedAt: 0,
  };
  let note = "";
  root.classList.add("book-page");

  // Header -----------------------------------------------------------------------------------
  const title = h("h1", { class: "book-title" });
  const actions = h("div", { class: "book-actions" });
  const meta = h("div", { class: "book-meta" });
  const barFill = h("span", { class: "bar-familiar" });
  const progressText = h("span", { class: "book-progress-text" });
  const leftBanner = h("div", { class: "left-banner", hidden: true });
  const tip = h("span", { class: "book-tip" });
  const tabButtons = {
    text: h("button", { type: "button", class: "tab", onclick: () => showTab("text") }, "正文"),
    settings: h("button", { type: "button", class: "tab", onclick: () => showTab("settings") }, "阅读设置"),
  };
  const header = h(
    "header",
    { class: "book-head" },
    h("div", { class: "book-title-row" }, title, h("span", { class: "badge beta" }, "Beta"), actions),
    meta,
    h("div", { class: "book-progress" }, h("div", { class: "progress-bar" }, barFill), progressText),
    leftBanner,
    h("div", { class: "tabs" }, tabButtons.text, tabButtons.settings, tip),
  );

  // Text pane --------------------------------------------------------------------------------
  const toc = h("nav", { class: "toc", "aria-label": "目录" });
  const noteBar = h("div", { class: "note-bar", hidden: true });
  const paraList = h("div", { class: "para-list" });
  const textMetrics = { line: 0, width: 0 };
  const pieces = createPieceView({
    scroller: paraList,
    fill: (element) => {
      const { text, from, to } = element.__piece;
      element.textContent = text.slice(from, to);
    },
    lineHeight: () => textMetrics.line,
    width: () => textMetrics.width,
  });
  const lookupBox = h("div", { class: "lookup-box", hidden: true });
  const textPane = h("div", { class: "text-pane" }, toc, h("div", { class: "text-body" }, noteBar, paraList, lookupBox));
  const settingsPane = h("div", { class: "settings-pane", hidden: true });
  root.append(header, textPane, settingsPane);

  const read = async (pos) => {
    let answer;
    try {
      answer = await ctx.call("readBook", bookId, pos || null);
    } catch (_) {
      return;
    }
    if (!answer || !answer.ok) {
      toast("这本书的正文读不出来了（文件可能被删了）。从书架上删掉它，再导入一次。", { kind: "error", duration: 8000 });
    }
  };
  const control = (action) => ctx.call("readerControl", action).catch(() => {});

  async function deleteBook() {
    const sure = await confirmDialog({
      title: "删除《" + book.title + "》？",
      message: "只是从 Zorvane 的书架上拿掉（连同读到哪了的记录），你电脑上原来的 EPUB 文件不受影响。",
      confirmLabel: "删除",
      danger: true,
    });
    if (sure) ctx.call("deleteBook", bookId).catch(() => {});
  }

  function renderActions() {
    const reading = state.reading || { state: "off" };
    const label = book.finished ? "重新读一遍" : book.progress > 0 ? "接着读" : "开始读";
    const key = mine() ? "mine:" + reading.state : "other:" + label + ":" + (reading.state === "off");
    if (key === actionsKey) return;
    actionsKey = key;
    clear(actions);
    if (mine()) {
      const playing = reading.state === "playing";
      actions.append(
        button(playing ? "暂停" : "继续", { kind: "primary", iconName: playing ? "pause" : "play", onClick: () => control("toggle") }),
        iconButton("skipBack", "后退一句：从屏幕上最左边那句的前一句重新滚", () => control("back")),
        iconButton("skipForward", "前进一句：屏幕上这几句跳过去", () => control("forward")),
        button("收起", { iconName: "stop", title: "把书收起来，接着飘词库弹幕。读到哪了会记住", onClick: () => control("stop") }),
      );
    } else {
      actions.append(
        button(label, {
          kind: "primary",
          iconName: "play",
          title: reading.state === "off" ? "正文会从屏幕上滚过去；读书的时候词库弹幕先不飘" : "换成读这一本",
          onClick: () => read(null),
        }),
      );
    }
    const more = iconButton("more", "更多", () =>
      openMenu(more, [{ label: "从书架上删除这本书", icon: "trash", danger: true, onClick: deleteBook }]),
    );
    actions.append(more);
  }

  function renderHeader() {
    title.textContent = book.title;
    meta.textContent = [book.author, book.chapters.length + " 章", bookSizeText(book.chars)].filter(Boolean).join(" · ");
    const pct = Math.round((book.progress || 0) * 100);
    if (book.finished) progressText.textContent = "读完了";
    else if (book.progress > 0 || mine()) {
      const chapter = book.chapters[book.pos.ch];
      progressText.textContent = "读到 " + pct + "%" + " · " + (chapter ? chapter.title : "");
    } else progressText.textContent = "还没开始读";
    barFill.style.width = (book.finished ? 100 : pct) + "%";
    renderActions();
    const left = mine() && state.reading.left;
    leftBanner.hidden = !left;
    clear(leftBanner);
    if (left) {
      leftBanner.append(
        h("span", null, "你走开之后，书又自己往后滚了大约 " + left.minutes + " 分钟（离开前读到「" + left.chapter + "」）。"),
        button("回到离开前读到的地方", { onClick: () => control("left") }),
      );
    }
  }

  // Chapters ---------------------------------------------------------------------------------
  function renderToc() {
    clear(toc);
    book.chapters.forEach((chapter, i) => {
      const now = !book.finished && i === book.pos.ch;
      const done = book.finished || i < book.pos.ch;
      const entry = h(
        "button",
        {
          type: "button",
          class: "toc-item" + (i === shownChapter ? " active" : "") + (now ? " now" : "") + (done ? " done" : ""),
          title: chapter.title,
          onclick: () => showChapter(i, false),
        },
        h("span", null, chapter.title),
        now ? h("span", { class: "now-mark" }, "读到这") : null,
      );
      toc.append(entry);
    });
    const active = toc.querySelector(".active");
    if (active) active.scrollIntoView({ block: "nearest" });
  }

  // The chapter, or the window of it that holds paragraph `para`; null when its text cannot be
  // read.
  async function fetchChapter(index, para = 0) {
    const held = cache.get(index);
    if (held && windowHolds(held, para)) return held;
    const listed = book.chapters[index];
    const byWindow = !!held || !listed || listed.paras > WHOLE_PARAS;
    let chapter = null;
    try {
      chapter = byWindow
        ? await fetchSpan(index, Math.max(0, para - WINDOW_LEAD), WINDOW_PARAS)
        : await fetchSpan(index, 0, WHOLE_PARAS);
    } catch (_) {
      chapter = null;
    }
    if (chapter) {
      if (cache.size > CACHE_LIMIT) cache.clear();
      cache.set(index, chapter);
    }
    return chapter;
  }

  // At most `limit` paragraphs of the chapter from paragraph `start` on. They come part by part,
  // so that no answer is as large as a long chapter; a paragraph cut between parts stays in its
  // parts and is always fetched whole. `first` and `end` say which paragraphs of the chapter the
  // span holds (its heads count from `first`), `whole` whether that is all of it, `total` how
  // many it has, as far as is known.
  async function fetchSpan(index, start, limit) {
    const paras = [];
    let from = [start, 0];
    let part;
    let ended = false;
    for (;;) {
      part = await ctx.call("getBookChapter", bookId, index, from);
      if (!alive || !part || !Array.isArray(part.paras)) return null;
      const continues = from[1] > 0 && paras.length > 0;
      let used = 0;
      for (const text of part.paras) {
        if (used === 0 && continues) paras[paras.length - 1].push(text);
        else if (paras.length === limit) break;
        else paras.push([text]);
        used += 1;
      }
      if (!Array.isArray(part.next)) {
        ended = used === part.paras.length;
        break;
      }
      if (paras.length >= limit && (used < part.paras.length || part.next[1] === 0)) break;
      from = part.next;
    }
    // A paragraph past the chapter's end was asked for: its record counted more than it holds.
    if (paras.length === 0 && start > 0) return fetchSpan(index, Math.max(0, start - limit), limit);
    const end = start + paras.length;
    const listed = book.chapters[index] ? book.chapters[index].paras : 0;
    return {
      title: part.title,
      paras: paras.map(paragraphText),
      heads: (part.heads || []).filter((head) => head >= start && head < end).map((head) => head - start),
      first: start,
      end,
      whole: ended && start === 0,
      total: ended ? end : Math.max(listed, end + 1),
    };
  }

  // `anchor`: the paragraph to show at the top of the pane and how far into it, when the pane
  // is not to start at the chapter's top or at the paragraph being read.
  async function showChapter(index, scrollToNow, anchor = null) {
    shownChapter = Math.max(0, Math.min(index, book.chapters.length - 1));
    renderToc();
    loadNumber += 1;
    const mineLoad = loadNumber;
    chapterLoading = true;
    // The first chapter of a book opened for the first time can take the core seconds to read.
    if (!paraList.firstChild && !cache.has(shownChapter)) paraList.append(h("p", { class: "missing" }, OPENING_CHAPTER));
    const reading = paraBeingRead();
    const para = anchor ? anchor.para : scrollToNow && reading !== null ? reading : 0;
    const chapter = await fetchChapter(shownChapter, para);
    if (mineLoad === loadNumber) chapterLoading = false;
    if (!alive || mineLoad !== loadNumber) return;
    dropPlainText();
    if (!chapter) {
      // Said where the text would be, the lookup page's place included.
      showPlainPane();
      paraList.append(h("p", { class: "missing" }, MISSING_CHAPTER));
      return;
    }
    if (lookup.ready && chapter.whole) sendChapter();
    else showPlainText(chapter, scrollToNow, anchor);
  }

  function dropPlainText() {
    clearTimeout(timers.rewindow);
    pieces.clear();
    clear(paraList);
    markedPara = -1;
    windowed = null;
  }

  // The plain text shows what the lookup page cannot take: a chapter held a window at a time, or
  // the note that it cannot be read.
  function showPlainPane() {
    paraList.hidden = false;
    lookupBox.hidden = true;
    tip.textContent = TIP_PLAIN;
  }

  function showFramePane() {
    paraList.hidden = true;
    lookupBox.hidden = false;
    tip.textContent = TIP_LOOKUP;
  }

  function showPlainText(chapter, scrollToNow, anchor) {
    measureText();
    const heads = new Set(chapter.heads || []);
    const top = h("div", { class: "para-spacer" });
    const bottom = h("div", { class: "para-spacer" });
    paraList.append(top);
    chapter.paras.forEach((para, i) => {
      const text = visibleText(para);
      const index = chapter.first + i;
      const element = h("p", { class: "para" + (heads.has(i) ? " head" : ""), lang: book.speechLang, dataset: { index: String(index) } });
      paraList.append(element);
      const makePiece = (from, to) => Object.assign(h("span", { class: "piece" }), { __piece: { text, from, to } });
      pieces.add(element, pieceBounds(text, book.speechLang), makePiece, false);
    });
    paraList.append(bottom);
    if (!chapter.whole) {
      showPlainPane();
      windowed = placeWindow(chapter, top, bottom);
    }
    paraList.scrollTop = windowed ? windowed.top.offsetHeight : 0;
    if (anchor) scrollToParagraph(anchor);
    mark(scrollToNow && !anchor ? "center" : null);
    sendChapter();
  }

  // Chapter held a window at a time ---------------------------------------------------------
  // The paragraphs before and after the window are stood for by two spacers, so that the scroll
  // bar tells the whole chapter's length; scrolling near an end of the window, or into a spacer,
  // fetches the window around the view.
  let windowed = null;

  function placeWindow(chapter, top, bottom) {
    const shown = paraList.querySelectorAll(".para");
    const span = shown.length ? contentTop(bottom) - contentTop(shown[0]) : 0;
    // A pane not laid out (another tab is shown) measures nothing: a line and a margin, then.
    const measured = span > 0 ? span / shown.length : textMetrics.line + PARA_GAP_PX;
    const perPara = Math.max(0.01, Math.min(measured, WINDOWED_HEIGHT_CAP / Math.max(1, chapter.total)));
    top.style.height = chapter.first * perPara + "px";
    bottom.style.height = (chapter.total - chapter.end) * perPara + "px";
    return { chapter, top, bottom, shown, perPara };
  }

  // An element's top in the pane's scroll height.
  function contentTop(element) {
    return element.getBoundingClientRect().top - paraList.getBoundingClientRect().top + paraList.scrollTop;
  }

  // The paragraph at a point of the pane's scroll height, and how far into it the point is: in
  // the window found by its element, in a spacer by its share of the spacer.
  function paragraphAt(y) {
    const { chapter, top, bottom, shown, perPara } = windowed;
    if (y < top.offsetHeight) return { para: Math.floor(y / perPara), into: 0 };
    const bottomTop = contentTop(bottom);
    if (y >= bottomTop) return { para: Math.min(chapter.total - 1, chapter.end + Math.floor((y - bottomTop) / perPara)), into: 0 };
    let low = 0;
    let high = shown.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (contentTop(shown[middle]) <= y) low = middle;
      else high = middle - 1;
    }
    return { para: chapter.first + low, into: Math.max(0, y - contentTop(shown[low])) };
  }

  function scrollToParagraph(anchor) {
    if (anchor.atEnd) {
      paraList.scrollTop = paraList.scrollHeight;
      return;
    }
    const element = paraList.querySelector('.para[data-index="' + anchor.para + '"]');
    if (element) paraList.scrollTop = contentTop(element) + anchor.into;
  }

  // Whether the window holds paragraph `para` with room to scroll on either side of it.
  function windowHolds(chapter, para) {
    if (chapter.whole) return true;
    const roomBefore = chapter.first === 0 || para >= chapter.first + WINDOW_EDGE;
    const roomAfter = chapter.end >= chapter.total || para < chapter.end - WINDOW_EDGE;
    return para >= chapter.first && para < chapter.end && roomBefore && roomAfter;
  }

  // The window moves to where the view is once the view comes near its end, the paragraph at
  // the top of the view staying at its top.
  function followScroll() {
    if (!windowed) return;
    clearTimeout(timers.rewindow);
    timers.rewindow = setTimeout(() => {
      if (!windowed) return;
      // Dragged to the very end, the view shows the chapter's end, as a whole chapter's would.
      const atEnd = paraList.scrollTop + paraList.clientHeight >= paraList.scrollHeight - 1;
      const anchor = atEnd ? { para: windowed.chapter.total - 1, into: 0, atEnd } : paragraphAt(paraList.scrollTop);
      const last = paragraphAt(paraList.scrollTop + paraList.clientHeight).para;
      if (windowHolds(windowed.chapter, anchor.para) && windowHolds(windowed.chapter, last)) return;
      showChapter(shownChapter, false, anchor);
    }, REWINDOW_MS);
  }
  paraList.addEventListener("scroll", followScroll, { passive: true });

  // The core never cuts a ruby group between parts, so each part's marks are its own.
  function visibleText(para) {
    return para instanceof PartedText ? new PartedText(para.parts.map(plainText)) : plainText(para);
  }

  // The own lookup page takes a long paragraph in its parts, as bytes that move with the message;
  // the player's page takes texts.
  function framedText(para) {
    const text = visibleText(para);
    if (!(text instanceof PartedText)) return text;
    return lookup.source === "ai" ? text.parts.map(partBytes) : String(text);
  }

  // A chapter of millions of characters would otherwise be held twice in this process: once
  // here, once in the lookup page that shows it. The page keeps it; the plain text is made again
  // from the core if the page goes away.
  function handOver(index) {
    cache.delete(index);
    if (paraList.hidden) dropPlainText();
  }

  // The lookup page asks for the chapter again when it loads again or changes colours; one
  // handed over already is fetched again first.
  function resendChapter() {
    if (cache.has(shownChapter) || chapterLoading) sendChapter();
    else showChapter(shownChapter, false);
  }

  // The text's line height and wrapping width, once per shown chapter: every paragraph's
  // first estimate needs them.
  function measureText() {
    const probe = h("p", { class: "para" }, "M");
    paraList.append(probe);
    textMetrics.line = probe.getBoundingClientRect().height || 27;
    textMetrics.width = probe.clientWidth || 1;
    probe.remove();
  }

  function paraBeingRead() {
    if (book.finished || book.pos.ch !== shownChapter) return null;
    return book.pos.para;
  }

  function mark(scroll) {
    const old = paraList.querySelector(".para.now");
    if (old) old.classList.remove("now");
    const para = paraBeingRead();
    markedPara = para === null ? -1 : para;
    if (para === null) return;
    const el = paraList.querySelector('.para[data-index="' + para + '"]');
    if (!el) return;
    el.classList.add("now");
    if (scroll === "center") showParagraph(el, paraList.clientHeight);
    if (scroll === "nearest") el.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }

  paraList.addEventListener("click", (e) => {
    const para = e.target.closest(".para");
    if (!para) return;
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed) return;
    read({ ch: shownChapter, para: Number(para.dataset.index), seg: 0 });
  });

  function follow() {
    renderHeader();
    if (book.pos.ch !== nowChapter) {
      const wasLooking = shownChapter === nowChapter;
      nowChapter = book.pos.ch;
      if (wasLooking && !lookup.busy) showChapter(nowChapter, true);
      else renderToc();
      return;
    }
    // The window of a long chapter follows the reading, as the whole chapter's pane would.
    const reading = paraBeingRead();
    if (windowed && mine() && !chapterLoading && reading !== null && !windowHolds(windowed.chapter, reading)) {
      showChapter(shownChapter, true);
      return;
    }
    const before = markedPara;
    mark(null);
    if (mine() && markedPara >= 0 && markedPara !== before) mark("nearest");
    tellNow();
  }

  // The embedded lookup page -----------------------------------------------------------------
  function showNote(kind) {
    note = kind;
    clear(noteBar);
    noteBar.hidden = !kind;
    if (!kind) return;
    const [text, label] = LOOKUP_NOTES[kind];
    noteBar.append(
      h("span", null, text),
      button(label, { disabled: kind === "opening", onClick: kind === "broken" ? retry : startPlayer }),
    );
  }

  function post(message, transfer = []) {
    if (!lookup.frame || !lookup.ready || !lookup.frame.contentWindow) return;
    lookup.frame.contentWindow.postMessage({ from: "host", ...message }, lookup.origin, transfer);
  }

  function removeFrame() {
    clearTimeout(lookup.readyTimer);
    const hadFrame = !!lookup.frame;
    if (lookup.frame) lookup.frame.remove();
    Object.assign(lookup, { frame: null, origin: "", source: "", ready: false, busy: false, down: false, sentNow: undefined });
    lookupBox.hidden = true;
    lookupBox.classList.remove("loading");
    tip.textContent = TIP_PLAIN;
    if (hadFrame && paraList.hidden) {
      paraList.hidden = false;
      showChapter(shownChapter, true);
    }
  }

  function embed(answer) {
    if (lookup.frame && lookup.source === answer.source && lookup.origin === answer.origin) return;
    removeFrame();
    const frame = h("iframe", {
      title: "正文（可以点词、圈词）",
      src: lookupPageUrl(answer.origin, "page", { bare: true, theme: themeNow(), path: answer.path }),
    });
    frame.setAttribute(
      "sandbox",
      answer.source === "ai" ? "allow-scripts allow-same-origin" : "allow-scripts allow-same-origin allow-forms allow-popups",
    );
    Object.assign(lookup, { frame, origin: answer.origin, source: answer.source, ready: false, busy: false, down: false, sentNow: undefined });
    lookupBox.append(frame);
    // The plain text stays until the page is ready: a loading frame would leave the pane blank.
    lookupBox.classList.add("loading");
    lookupBox.hidden = false;
    if (!lookup.opening) showNote("");
    lookup.readyTimer = setTimeout(() => {
      if (lookup.frame !== frame || lookup.ready) return;
      lookup.broken = true;
      removeFrame();
      if (!lookup.opening) showNote("broken");
    }, LOOKUP_READY_TIMEOUT_MS);
  }

  async function ask(fresh) {
    lookup.asks += 1;
    const number = lookup.asks;
    let answer = null;
    try {
      answer = await ctx.call("lookupStatus", fresh === true);
    } catch (_) {
      answer = null;
    }
    if (!alive || number !== lookup.asks) return answer;
    if (answer && answer.ok) embed(answer);
    else {
      removeFrame();
      if (!lookup.opening && note !== "failed") showNote("offline");
    }
    return answer;
  }

  async function sendChapter() {
    if (!lookup.ready || !cache.has(shownChapter)) return;
    if (!cache.get(shownChapter).whole) {
      showPlainPane();
      return;
    }
    const frame = lookup.frame;
    let saved;
    if (lookup.source === "ai") {
      saved = await ctx.call("lookupSaved", book.title).catch(() => []);
      if (!Array.isArray(saved)) saved = [];
      if (lookup.frame !== frame) return;
      lookup.savedJson = JSON.stringify(saved);
    }
    // Another send may have handed the chapter over meanwhile.
    const chapter = cache.get(shownChapter);
    if (!chapter || !chapter.whole) return;
    showFramePane();
    const now = paraBeingRead();
    lookup.sentNow = now;
    const message = { type: "show" };
    if (saved) message.saved = saved;
    Object.assign(message, {
      book: { id: book.id, title: book.title },
      lang: book.speechLang,
      paras: chapter.paras.map(framedText),
      heads: chapter.heads || [],
      now,
      scroll: now !== null,
      theme: themeNow(),
    });
    const buffers = message.paras.flatMap((para) => (Array.isArray(para) ? para.map((part) => part.utf8.buffer) : []));
    post(message, buffers);
    handOver(shownChapter);
  }

  function tellNow() {
    const now = paraBeingRead();
    if (!lookup.ready || now === lookup.sentNow) return;
    lookup.sentNow = now;
    post({ type: "now", para: now, scroll: now !== null && mine() && !lookup.busy });
  }

  async function refreshSaved() {
    if (!lookup.ready || lookup.source !== "ai" || Date.now() - lookup.savedAt < SAVED_REFRESH_MS) return;
    lookup.savedAt = Date.now();
    const frame = lookup.frame;
    const saved = await ctx.call("lookupSaved", book.title).catch(() => null);
    if (!Array.isArray(saved) || lookup.frame !== frame) return;
    const json = JSON.stringify(saved);
    if (json === lookup.savedJson) return;
    lookup.savedJson = json;
    post({ type: "saved-list", saved });
  }

  async function answerFrame(frame, kind, message) {
    const method = kind === "explain" ? "lookupExplain" : "lookupSave";
    let answer;
    try {
      answer = await ctx.call(method, message.data);
    } catch (_) {
      answer = { ok: false, error: "没能办成，再试一次吧。" };
    }
    if (lookup.frame !== frame) return;
    post({ ...answer, type: kind === "explain" ? "explained" : "saved", id: message.id });
  }

  const onMessage = (e) => {
    const frame = lookup.frame;
    if (!frame || e.source !== frame.contentWindow || e.origin !== lookup.origin) return;
    const message = readerMessage(e.data);
    if (!message) return;
    if (message.type === "ready") {
      lookup.ready = true;
      clearTimeout(lookup.readyTimer);
      lookupBox.classList.remove("loading");
      resendChapter();
    } else if (message.type === "busy") lookup.busy = message.busy;
    else if (message.type === "read-from") read({ ch: shownChapter, para: message.para, seg: 0 });
    else if (message.type === "down") {
      lookup.down = true;
      if (!lookup.opening) showNote("down");
    } else if (message.type === "up") {
      lookup.down = false;
      showNote("");
    } else if ((message.type === "explain" || message.type === "save") && lookup.source === "ai") {
      answerFrame(frame, message.type, message);
    }
  };
  window.addEventListener("message", onMessage);

  async function startPlayer() {
    lookup.opening = true;
    showNote("opening");
    let launched = false;
    try {
      launched = await ctx.call("openLookupPlayer");
    } catch (_) {
      launched = false;
    }
    let up = false;
    for (let tries = 0; launched && alive && tries < LOOKUP_OPEN_TRIES && !up; tries += 1) {
      await new Promise((resolve) => {
        timers.open = setTimeout(resolve, 1000);
      });
      if (!alive) return;
      if (lookup.frame) up = !lookup.down;
      else {
        const answer = await ask(true);
        up = !!(answer && answer.ok);
      }
    }
    lookup.opening = false;
    showNote(up ? "" : "failed");
  }

  function retry() {
    lookup.broken = false;
    showNote("");
    ask(true);
  }

  const recheck = () => {
    if (tab === "text" && !lookup.frame && !lookup.opening && !lookup.broken && document.visibilityState === "visible") ask(false);
  };
  timers.recheck = setInterval(recheck, LOOKUP_RECHECK_MS);
  const onScheme = () => {
    if (lookup.ready) resendChapter();
  };
  darkQuery.addEventListener("change", onScheme);

  // Reading settings -------------------------------------------------------------------------
  let langRow = null;
  let bookLookupRow = null;
  const recorders = [];
  const preview = createBookPreview();
  const rateHint = h("span");
  let previewChapter = null;
  let previewCut = null;
  // The pane's width when the preview last started: the resize observer also reports sizes
  // that did not change (when it starts watching, when the tab shows again).
  let previewWidth = -1;

  function restartPreview() {
    clearTimeout(timers.preview);
    if (!alive || tab !== "settings") return;
    previewWidth = settingsPane.clientWidth;
    // A change of look, a drag or a resize shows the same segments again: they are cut once.
    const args = [previewChapter, book.pos.para - (previewChapter ? previewChapter.first : 0), s().bookChunk, book.speechLang];
    if (!previewCut || args.some((arg, i) => arg !== previewCut.args[i])) previewCut = { args, texts: previewTexts(...args) };
    preview.restart(previewCut.texts, book.speechLang, s());
  }

  function previewLater(ms) {
    clearTimeout(timers.preview);
    timers.preview = setTimeout(restartPreview, ms);
  }

  // A change of look restarts the preview at once; the sliders move continuously, so they
  // restart it only once they rest.
  function previewFor(keys) {
    if (keys.some((k) => PREVIEW_AT_ONCE.includes(k))) restartPreview();
    else if (keys.some((k) => PREVIEW_DRAGGED.includes(k))) previewLater(DRAG_RESTART_MS);
  }

  async function loadPreviewChapter() {
    const chapter = await fetchChapter(book.pos.ch, book.pos.para);
    if (!alive || !chapter) return;
    previewChapter = chapter;
    restartPreview();
  }

  const resizeObserver = new ResizeObserver(() => {
    if (tab === "settings" && settingsPane.clientWidth !== previewWidth) previewLater(RESIZE_RESTART_MS);
  });

  const change = (patch) => {
    sync.change(patch);
    applyDims();
    previewFor(Object.keys(patch));
  };
  const controls = createSettingControls({ get: s, change, api: ctx.api, env: () => ctx.getState().env });
  const { toggle: sw, segmented: seg, slider: sl } = controls;

  function langDescription() {
    const lang = book.lang || "auto";
    return "决定用哪种语音读、怎么分词。" + (lang === "auto" ? "现在是自动识别的：" + speechLangLabel(book.speechLang) + "。" : "") + "认错了的话在这里改。";
  }

  function buildLangRow() {
    const el = row(
      "这本书的语言",
      langDescription(),
      select(SPEECH_LANGS.map((l) => [l.code, l.label]), book.lang || "auto", (lang) => ctx.call("updateBook", bookId, { lang }).catch(() => {}), "这本书的语言"),
    );
    if (langRow) langRow.replaceWith(el);
    langRow = el;
    return el;
  }

  const recorder = (key, okKey) => {
    const r = controls.shortcut(key, () => state[okKey] !== false);
    recorders.push(r);
    return r;
  };

  function buildSettings() {
    const toggleRec = recorder("shortcutBookToggle", "shortcutBookToggleOk");
    const backRec = recorder("shortcutBookBack", "shortcutBookBackOk");
    const forwardRec = recorder("shortcutBookForward", "shortcutBookForwardOk");
    bookLookupRow = row(
      "停住时在带子旁边查词",
      "鼠标在阅读带上停住时，带子旁边弹出一个小窗，里面是带子上的那一两句：点一个词、圈一段就有 AI 解释，还能收藏成生词。鼠标从带子和小窗上移开，小窗收起、带子接着滚。要开着上面那一项。只想停下来看一眼的话，关掉这一项。",
      sw("bookLookup", "停住时在带子旁边查词"),
    );
    settingsPane.append(
      preview.band,
      h(
        "section",
        { class: "set-section" },
        h("h2", null, "看着舒服"),
        row("字号", null, sl("bookFontSize", { min: 18, max: 80, step: 1, format: (v) => v + " px", label: "字号" })),
        row("字体", "圆体的笔画松一些；手写风里每个字母长得都不太一样，b d p q 不容易看混（中文、日文用圆体配它）。", seg("bookFont", [["system", "默认"], ["rounded", "圆体"], ["hand", "手写风"]])),
        row("底色", "米色底配深色字，对比没那么强烈，不刺眼。不要底的话只有描了边的字，挡住的最少。", seg("bookTheme", [["dark", "深色底"], ["cream", "米色底"], ["clear", "不要底"]])),
        row("位置", "阅读带横在屏幕的哪里。", seg("bookPosition", [["top", "屏幕上方"], ["middle", "中间"], ["bottom", "屏幕下方"]])),
        row("字间距", "字和字之间再空开一点。挤在一起的字容易看串，空开了每个字更好认。", sl("bookSpacing", { min: 0, max: 40, step: 2, format: (v) => (v === 0 ? "不加" : v + "%"), label: "字间距", toControl: (v) => Math.round(v * 100), fromControl: (v) => v / 100 })),
        row("分词留空", "中文、日文一个词一个词地空开，像英文那样一眼看出词的边界，不用自己断词。", sw("bookWordGap", "分词留空")),
        row("词首加粗", "每个词开头的一两个字加粗，给眼睛一个落脚点。有人觉得好读得多，也有人觉得更乱，自己试试。", sw("bookEmphasis", "词首加粗")),
        row("相邻两句换颜色", "一句白、一句淡黄，容易看出一句话到哪儿结束。", sw("bookAlternate", "相邻两句换颜色")),
        row("显示注音", "日语书里标在汉字上面的假名（振假名）照样显示。", sw("bookRuby", "显示注音")),
      ),
      h(
        "section",
        { class: "set-section" },
        h("h2", null, "节奏"),
        row("速度", rateHint, sl("bookRate", { min: 60, max: 600, step: 10, format: (v) => "每分钟 " + v + " 字", label: "速度" })),
        row("每条长度", "一句话超过这么长，就在逗号处拆成几条。短一点容易跟上，长一点读起来更连贯。", sl("bookChunk", { min: 12, max: 60, step: 1, format: (v) => "约 " + v + " 字", label: "每条长度" })),
      ),
      h(
        "section",
        { class: "set-section" },
        h("h2", null, "跟读"),
        row("跟着读出声", "滚到哪句读哪句，这一句读完下一句才出来：眼睛和耳朵一起用。语音、语速、音量用「弹幕设置 → 朗读」里的；想让字和声音差不多同步，就调上面的速度。", sw("bookSpeak", "跟着读出声")),
        buildLangRow(),
      ),
      h(
        "section",
        { class: "set-section" },
        h("h2", null, "走神了、走开了"),
        row("鼠标停在阅读带上就先不滚", "想慢慢看、想回头再看一眼的时候，把鼠标移到带子上，它就停住；移开接着滚。和「弹幕设置」里的「鼠标悬停时暂停」是同一个开关。", sw("hover", "鼠标停在阅读带上就先不滚")),
        bookLookupRow,
        row("查词用", "「自带」：解释由 Zorvane 自己的 AI 出，要联网；收藏的词放进「书名 生词」词库。「Quorvel」：要开着Quorvel，解释用它的 AI，收藏进它的生词本。读书页「正文」里的查词也跟着这一项。", seg("lookupSource", [["ai", "自带"], ["player", "Quorvel"]])),
        row("开始 / 暂停的快捷键", "在任何应用里都能用；没在读的时候按它，就接着读最近读的那本。点右侧后按下新的组合键，按 Delete 清除。", toggleRec.button, toggleRec.warn),
        row("后退一句的快捷键", "走神了就按它：从屏幕上最左边那句的前一句重新滚，连着按就一句一句往回退。只在读书的时候占用这个组合键。", backRec.button, backRec.warn),
        row("前进一句的快捷键", "屏幕上这几句都跳过去，从下一句开始。", forwardRec.button, forwardRec.warn),
        row("太久没有操作就暂停", "读书的时候不碰键盘鼠标是常事，所以这里单独设。到时间前一分钟先在屏幕上问一声「还在读吗」，动一下鼠标就接着滚；没反应才停下，回来之后可以一步跳回离开前读到的地方。书在滚的时候屏幕不会自己睡着。", controls.select("bookIdleMin", IDLE_CHOICES, "太久没有操作就暂停", Number)),
      ),
      h("p", { class: "section-note" }, "读书的时候词库弹幕先不飘，把书收起来就恢复。这是 Beta 功能：滚动的文字不是对每个人都合适，要是越看越累，把速度调慢、每条调短，或者干脆用鼠标停住它一句一句看。"),
    );
    applyDims();
    resizeObserver.observe(settingsPane);
    loadPreviewChapter();
  }

  function applyDims() {
    if (!bookLookupRow) return;
    bookLookupRow.classList.toggle("dim", !s().hover);
    rateHint.textContent =
      "按中文、日文的字数算；英文大约每分钟 " + Math.round(s().bookRate / 3) + " 个词。字大了它会跟着滚得快一些，读的快慢不变。";
  }

  function showTab(name) {
    tab = name;
    tabButtons.text.classList.toggle("on", name === "text");
    tabButtons.settings.classList.toggle("on", name === "settings");
    textPane.hidden = name !== "text";
    settingsPane.hidden = name !== "settings";
    tip.hidden = name !== "text";
    if (name === "settings" && settingsPane.childElementCount === 0) buildSettings();
    if (name === "settings") restartPreview();
    else preview.stop();
    if (name === "text" && !lookup.frame && !lookup.broken && !lookup.opening) ask(false);
  }

  // Mount ------------------------------------------------------------------------------------
  tip.textContent = TIP_PLAIN;
  renderHeader();
  showChapter(nowChapter, true);
  showTab("text");

  return {
    update(next) {
      state = next;
      const found = bookOf();
      if (!found) return;
      book = found;
      const changed = sync.incoming(next.settings);
      controls.show(changed);
      if (settingsPane.childElementCount > 0) buildLangRow();
      for (const r of recorders) r.render();
      applyDims();
      previewFor(changed);
      if (changed.includes("lookupSource")) {
        removeFrame();
        lookup.broken = false;
        showNote("");
        if (tab === "text") ask(true);
      }
      refreshSaved();
      follow();
    },
    reading(next) {
      state = next;
      const found = bookOf();
      if (!found) return;
      book = found;
      follow();
    },
    destroy() {
      alive = false;
      clearInterval(timers.recheck);
      clearTimeout(timers.open);
      clearTimeout(lookup.readyTimer);
      clearTimeout(timers.preview);
      clearTimeout(timers.rewindow);
      resizeObserver.disconnect();
      pieces.clear();
      preview.stop();
      window.removeEventListener("message", onMessage);
      darkQuery.removeEventListener("change", onScheme);
      for (const r of recorders) r.stop();
      sync.flush();
    },
  };
}
