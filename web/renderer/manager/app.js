// The manager page: one state snapshot, the route, the sidebar and the mounted view.

import { routeOf, viewName } from "../../shared/routes.js";
import { statusText } from "../../shared/status-text.js";
import { prettyShortcut } from "../../shared/shortcuts.js";
import {
  h,
  clear,
  icon,
  button,
  iconButton,
  toggle,
  toast,
  hasOpenModal,
  formatNumber,
  openModal,
  openMenu,
} from "./dom.js";
import { mountDeckView } from "./deck-view.js";
import { mountSettingsView } from "./settings-view.js";
import { mountQuizView } from "./quiz-view.js";
import { mountBookView, bookEmpty } from "./book-view.js";
import { DESKTOP_TEXT } from "../../shared/desktop-text.js";

// A book the core names to the page (the tray opens the window on one it has just imported) may
// reach the page's state only with a later push: the page waits for it this long.
const ARRIVAL_WAIT_MS = 10000;

const page = {
  state: null,
  route: { name: "deck" },
  view: null,
  showWelcome: false,
  awaiting: false,
  arrivalTimer: 0,
};

const api = window.api;
const sidebarEl = document.getElementById("sidebar");
const mainEl = document.getElementById("main");
const side = {};

async function call(method, ...args) {
  try {
    return await api[method](...args);
  } catch (error) {
    console.error("[manager] " + method, error);
    toast("操作失败：" + (error && error.message), { kind: "error" });
    throw error;
  }
}

async function refreshState() {
  page.state = await call("getState");
  renderSidebar();
  return page.state;
}

function navigate(route) {
  page.route = route;
  renderMain();
  renderSidebar();
}

// The import dialog lives in its own folder. Its modules take seconds to load the first time,
// so they are loaded once the page has drawn itself, before the user asks for the dialog.
let importDialogModule = null;
function loadImportDialog() {
  if (!importDialogModule) {
    importDialogModule = import("./import/dialog.js").catch((error) => {
      importDialogModule = null;
      throw error;
    });
  }
  return importDialogModule;
}

let openImportDialog = null;
async function openImport(options = {}) {
  try {
    if (!openImportDialog) {
      document.documentElement.classList.add("waiting");
      const { mountImportDialog } = await loadImportDialog().finally(() =>
        document.documentElement.classList.remove("waiting"),
      );
      openImportDialog = openImportDialog || mountImportDialog({ h, icon, formatNumber, openModal, toast });
    }
    openImportDialog(ctx, options);
  } catch (error) {
    console.error("[manager] import dialog", error);
    toast("导入功能暂时打不开。", { kind: "error" });
  }
}

async function importBook(file) {
  let token;
  if (file) {
    token = api.pathForFile(file);
    if (!token) {
      toast("拿不到这个文件的位置。换个办法：点左边「读书」旁边的 + 来选它。", { kind: "error" });
      return;
    }
  }
  await openImportedBook(() => call("importBook", ...(token ? [token] : [])));
}

// A folder that holds an unpacked EPUB, chosen in a folder dialog of its own.
function importBookFolder() {
  return openImportedBook(() => call("importBookFolder"));
}

async function openImportedBook(importing) {
  let answer;
  try {
    answer = await importing();
  } catch (_) {
    return;
  }
  if (!answer || answer.reason === "canceled") return;
  if (!answer.ok) {
    toast(answer.message || "导入失败", { kind: "error", duration: 8000 });
    return;
  }
  await refreshState().catch(() => {});
  navigate({ name: "book", bookId: answer.id });
  toast(
    answer.existed ? "这本书已经在书架上了。" : "导入好了。点右上角的「开始读」，正文就会从屏幕上滚过去。",
    { duration: 5000 },
  );
}

const ctx = {
  api,
  getState: () => page.state,
  navigate,
  openImport,
  importBook,
  importBookFolder,
  refreshState,
  call,
};

// The sidebar's "+" of the books offers both ways in: an EPUB file, or an unpacked one's folder.
function bookImportButton() {
  const plus = iconButton("plus", "导入书", () =>
    openMenu(plus, [
      { label: "导入 EPUB 电子书…", icon: "import", onClick: () => importBook() },
      { label: "导入解压的 EPUB 文件夹…", icon: "folder", onClick: () => importBookFolder() },
    ]),
  );
  return plus;
}

async function createDeck() {
  try {
    const id = await call("createDeck", { name: "新词库" });
    await refreshState();
    navigate({ name: "deck", deckId: id, focusName: true });
  } catch (_) {
    // the call has shown its error
  }
}

// Main area ----------------------------------------------------------------------------------

function emptyLibrary() {
  return h(
    "div",
    { class: "empty-block" },
    icon("file", 30),
    h("h2", null, "还没有词库"),
    h("p", null, "把要背的单词或知识点导入进来，它们就会像弹幕一样时不时从屏幕上飘过。"),
    h(
      "div",
      { class: "empty-actions" },
      button("导入内容", { kind: "primary", onClick: () => openImport() }),
      button("新建空词库", { onClick: createDeck }),
    ),
  );
}

function shortcutText(key) {
  return prettyShortcut(page.state.settings[key], page.state.env.platform, page.state.env.keyLabels);
}

function welcomeBanner() {
  const s = page.state.settings;
  const items = [
    "它们飘在所有窗口上面，但不会挡住你的点击，该干嘛干嘛。",
    "想细看某一条：把鼠标移上去，它会停住并展开完整内容，觉得眼熟了就点「已眼熟」，之后它就只偶尔出现。",
  ];
  if (s.shortcutFamiliar) {
    items.push(
      "懒得挪鼠标的话：按 " + shortcutText("shortcutFamiliar") + "，刚飘过的那条就标成已眼熟（再按一次撤销）。",
    );
  }
  items.push(
    "嫌吵的时候：点" + DESKTOP_TEXT.statusIcon + "可以暂停" +
      (s.shortcutToggle ? "，或按 " + shortcutText("shortcutToggle") + " 一键开关" : "") +
      "。",
  );
  const close = () => {
    page.showWelcome = false;
    banner.remove();
  };
  const banner = h(
    "section",
    { class: "welcome" },
    h("h2", null, "弹幕已经开始飘了"),
    h("ul", null, items.map((t) => h("li", null, t))),
    h(
      "div",
      { class: "welcome-actions" },
      button("导入我的内容", {
        kind: "primary",
        onClick: () => {
          close();
          openImport();
        },
      }),
      button("知道了", { onClick: close }),
    ),
  );
  return banner;
}

// A route from outside the page: one naming a book waits for it to arrive.
function arrivingRoute(route) {
  if (route.name !== "book" || route.bookId === undefined) return route;
  return { ...route, arrivesBy: Date.now() + ARRIVAL_WAIT_MS };
}

function awaitsBook() {
  const { route, state } = page;
  return (
    route.name === "book" &&
    Date.now() < (route.arrivesBy || 0) &&
    !state.books.some((b) => b.id === route.bookId)
  );
}

function openingBook() {
  return h("div", { class: "empty-block" }, icon("book", 30), h("p", { class: "muted" }, "正在打开这本书…"));
}

function renderMain() {
  if (page.view && page.view.destroy) page.view.destroy();
  page.view = null;
  clearTimeout(page.arrivalTimer);
  page.awaiting = awaitsBook();
  clear(mainEl);
  const container = h("div", { class: "page" });
  mainEl.append(noticeBar, container);
  const state = page.state;
  const route = page.route;
  if (route.name === "settings") {
    page.view = mountSettingsView(container, ctx);
  } else if (route.name === "quiz") {
    page.view = mountQuizView(container, ctx);
  } else if (page.awaiting) {
    container.append(openingBook());
    page.arrivalTimer = setTimeout(renderMain, route.arrivesBy - Date.now());
  } else if (route.name === "book") {
    const book = state.books.find((b) => b.id === route.bookId) || state.books[0];
    if (!book) {
      container.append(bookEmpty(ctx));
      return;
    }
    page.route = { name: "book", bookId: book.id };
    page.view = mountBookView(container, ctx, book.id);
  } else {
    const deck = state.decks.find((d) => d.id === route.deckId) || state.decks[0];
    if (!deck) {
      container.append(emptyLibrary());
      return;
    }
    if (page.showWelcome) mainEl.insertBefore(welcomeBanner(), container);
    page.route = { name: "deck", deckId: deck.id };
    page.view = mountDeckView(container, ctx, deck.id, { focusName: !!route.focusName });
  }
}

function routeIsStale() {
  const { route, state } = page;
  if (route.name === "deck") return !state.decks.some((d) => d.id === route.deckId);
  if (route.name === "book") {
    const gone = !state.books.some((b) => b.id === route.bookId);
    return gone && (route.bookId !== undefined || state.books.length > 0);
  }
  return false;
}

// Sidebar ------------------------------------------------------------------------------------

function buildSidebar() {
  clear(sidebarEl);
  side.enabled = toggle(true, (on) => call("updateSettings", { enabled: on }).catch(() => {}), "显示弹幕");
  side.dot = h("span", { class: "status-dot" });
  side.line = h("span", { class: "status-line" });
  side.snooze = h("button", { type: "button", class: "link-btn", onclick: snoozeOrResume });
  side.decks = h("nav", { class: "deck-list", "aria-label": "词库" });
  side.quiz = h(
    "button",
    { type: "button", class: "side-item", onclick: () => navigate({ name: "quiz" }) },
    icon("checkCircle"),
    h("span", null, "自测"),
  );
  side.books = h("nav", { class: "book-list", "aria-label": "读书" });
  side.settings = h(
    "button",
    { type: "button", class: "side-item", onclick: () => navigate({ name: "settings" }) },
    icon("sliders"),
    h("span", null, "弹幕设置"),
  );
  sidebarEl.append(
    h("div", { class: "side-head" }, h("span", { class: "product" }, "Zorvane")),
    h(
      "section",
      { class: "status-card" },
      h("div", { class: "status-title" }, h("span", null, "弹幕"), side.enabled),
      h("div", { class: "status-row" }, side.dot, side.line),
      side.snooze,
    ),
    h(
      "div",
      { class: "side-section" },
      h("span", null, "词库"),
      iconButton("plus", "新建词库", createDeck),
    ),
    side.decks,
    side.quiz,
    h(
      "div",
      { class: "side-section" },
      h("span", null, "读书", h("span", { class: "badge beta" }, "Beta")),
      bookImportButton(),
    ),
    side.books,
    h(
      "div",
      { class: "side-foot" },
      h(
        "button",
        { type: "button", class: "side-item", onclick: () => openImport() },
        icon("import"),
        h("span", null, "导入内容…"),
      ),
      side.settings,
      h(
        "button",
        {
          type: "button",
          class: "side-item",
          title: "退出再自动开起来，进度和设置会先存好",
          onclick: () => call("restart", viewName(page.route)).catch(() => {}),
        },
        icon("reset"),
        h("span", null, "重新启动"),
      ),
    ),
  );
}

function snoozeOrResume() {
  const snoozed = page.state.status.state === "snoozed";
  (snoozed ? call("resume") : call("snooze", 30)).catch(() => {});
}

function renderStatus() {
  const state = page.state;
  const { tone, text } = statusText(state);
  side.dot.className = "status-dot " + tone;
  side.line.title = text;
  // Short facts joined by " · " wrap only between each other, the separator staying with the
  // fact before it; a single sentence wraps as text does.
  const facts = text.split(" · ");
  if (facts.length === 1) {
    side.line.textContent = text;
  } else {
    const last = facts.length - 1;
    side.line.replaceChildren(
      ...facts.flatMap((fact, i) => [i > 0 ? " " : "", h("span", { class: "status-fact" }, i < last ? fact + " ·" : fact)]),
    );
  }
  const status = state.status.state;
  side.snooze.hidden = status === "off";
  side.snooze.textContent = status === "snoozed" ? "立即恢复" : "暂停 30 分钟";
}

// What befell the user's data (a file set aside, an inbox deck cut short) stays above every
// page until they say they have read it.
const noticeBar = h("section", { class: "notices", role: "alert", hidden: true });
let noticesKey = "";
function renderNotices() {
  const notices = page.state.notices || [];
  const key = JSON.stringify(notices);
  if (key === noticesKey) return;
  noticesKey = key;
  noticeBar.hidden = notices.length === 0;
  noticeBar.replaceChildren(
    ...notices.map((text) => h("p", { class: "notice" }, text)),
    h("button", { type: "button", class: "link-btn", onclick: () => call("dismissNotices").catch(() => {}) }, "知道了"),
  );
}

function renderDecks() {
  const { state, route } = page;
  clear(side.decks);
  for (const deck of state.decks) {
    const active = route.name === "deck" && route.deckId === deck.id;
    side.decks.append(
      h(
        "button",
        {
          type: "button",
          class: "side-item deck-item" + (active ? " active" : "") + (deck.enabled ? "" : " disabled"),
          title: deck.enabled ? deck.name : deck.name + "（已停用，不会出现在弹幕里）",
          onclick: () => navigate({ name: "deck", deckId: deck.id }),
        },
        h("span", { class: "dot", style: { background: deck.color } }),
        h("span", { class: "name" }, deck.name),
        deck.enabled ? null : icon("eyeOff", 13),
        h("span", { class: "count" }, formatNumber(deck.counts.total)),
      ),
    );
  }
}

let bookListKey = "";

function renderBooks() {
  const { state, route } = page;
  const reading = state.reading || {};
  const percent = (b) => Math.round((b.progress || 0) * 100);
  const key = JSON.stringify([
    route.name,
    route.bookId,
    reading.bookId,
    reading.state,
    state.books.map((b) => [b.id, b.title, b.finished, percent(b)]),
  ]);
  if (key === bookListKey) return;
  bookListKey = key;
  clear(side.books);
  if (state.books.length === 0) {
    side.books.append(
      h(
        "button",
        { type: "button", class: "side-item", onclick: () => navigate({ name: "book" }) },
        icon("book", 14),
        h("span", { class: "name" }, "把书变成弹幕来读…"),
      ),
    );
    return;
  }
  for (const book of state.books) {
    const mine = reading.bookId === book.id && reading.state !== "off";
    const iconName = mine ? (reading.state === "playing" ? "pause" : "play") : "book";
    const active = route.name === "book" && route.bookId === book.id;
    side.books.append(
      h(
        "button",
        {
          type: "button",
          class: "side-item" + (active ? " active" : ""),
          title: book.author ? book.title + " · " + book.author : book.title,
          onclick: () => navigate({ name: "book", bookId: book.id }),
        },
        icon(iconName, 14),
        h("span", { class: "name" }, book.title),
        h("span", { class: "count" }, book.finished ? "读完" : percent(book) + "%"),
      ),
    );
  }
}

function renderSidebar() {
  side.enabled.set(page.state.settings.enabled);
  renderStatus();
  renderNotices();
  renderDecks();
  renderBooks();
  side.quiz.classList.toggle("active", page.route.name === "quiz");
  side.settings.classList.toggle("active", page.route.name === "settings");
}

// Events -------------------------------------------------------------------------------------

function onEvent(event) {
  if (!event || !page.state) return;
  if (event.type === "state") {
    page.state = event.state;
    renderSidebar();
    if (page.awaiting) {
      if (!awaitsBook()) renderMain();
    } else if (routeIsStale()) {
      page.route = page.route.name === "book" ? { name: "book" } : { name: "deck" };
      renderMain();
      renderSidebar();
    } else if (page.view) page.view.update(page.state);
  } else if (event.type === "reading") {
    page.state = { ...page.state, reading: event.reading, books: event.books };
    renderStatus();
    renderBooks();
    if (page.awaiting && !awaitsBook()) renderMain();
    else if (page.view && page.view.reading) page.view.reading(page.state);
  } else if (event.type === "tick") {
    page.state = { ...page.state, today: event.today };
    renderStatus();
    if (page.view && page.view.tick) page.view.tick();
  } else if (event.type === "fileDropped") {
    dropAgain(event);
  } else if (event.type === "navigate") {
    const route = routeOf(event.view);
    if (route) navigate(arrivingRoute(route));
    else if (page.route.name !== "deck") navigate({ name: "deck" });
  }
}

function onDrop(e) {
  e.preventDefault();
  const file = e.dataTransfer && e.dataTransfer.files[0];
  if (!file || hasOpenModal()) return;
  if (file.name.toLowerCase().endsWith(".epub")) {
    importBook(file);
    return;
  }
  const deck =
    page.route.name === "deck" ? page.state.decks.find((d) => d.id === page.route.deckId) : null;
  openImport(deck && deck.counts.total === 0 ? { file, deckId: deck.id } : { file });
}

// The engine hands the page a file dragged in from another program as a link, so the program
// takes such drops itself. The file is dropped again here, where the user let go of it, for the
// window and the import dialog to take as any dropped file.
async function dropAgain(event) {
  if (event.folder) {
    if (!hasOpenModal()) await openImportedBook(() => call("importBookFolder", event.token));
    return;
  }
  let file;
  try {
    file = await api.droppedFile(event.token, event.name);
  } catch (_) {
    toast("读不了这个文件。", { kind: "error" });
    return;
  }
  const dataTransfer = new DataTransfer();
  dataTransfer.items.add(file);
  const target = document.elementFromPoint(event.x, event.y) || document.body;
  target.dispatchEvent(
    new DragEvent("drop", {
      bubbles: true,
      cancelable: true,
      dataTransfer,
      clientX: event.x,
      clientY: event.y,
    }),
  );
}

function carriesFiles(e) {
  return !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes("Files");
}

async function start() {
  try {
    const state = await api.getState();
    page.state = state;
    document.documentElement.classList.add("platform-" + state.env.platform);
    page.showWelcome = state.view === "welcome";
    const route = routeOf(state.view);
    if (route) page.route = arrivingRoute(route);
    buildSidebar();
    api.onEvent(onEvent);
    renderMain();
    renderSidebar();
    window.addEventListener("dragover", (e) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
    });
    window.addEventListener("drop", onDrop);
    document.documentElement.dataset.ready = "1";
    setTimeout(() => loadImportDialog().catch(() => {}), 0);
  } catch (error) {
    document.body.textContent = "启动失败：" + (error && error.message);
  }
}

start();
