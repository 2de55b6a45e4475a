// The deck page: the deck's settings, its learning progress and its cards in a virtual list.

import { DECK_COLORS, STATE } from "../../shared/defaults.js";
import { accentLabel } from "../../shared/pitch.js";
import { SPEECH_LANGS, speechLangLabel } from "../../shared/speech.js";
import { untilText } from "../../shared/time-text.js";
import { cutText } from "../../shared/quiz.js";
import {
  h, clear, icon, button, iconButton, toggle, select, toast, confirmDialog, openMenu,
  openPopover, closeMenu, hasOpenModal, formatNumber,
} from "./dom.js";
import { createVirtualList } from "./virtual-list.js";
import { openCardEditor } from "./card-editor.js";

const TICK_RELOAD_MS = 8000;
// A large deck comes in parts: the first is small so that the first rows show at once; no later
// part holds the page up for long.
const FIRST_PART_ROWS = 200;
const PART_ROWS = 10000;
const SEARCH_DELAY_MS = 120;
const FILTERS = [
  ["all", "全部"],
  ["unfamiliar", "未眼熟"],
  ["familiar", "已眼熟"],
];

export function countRows(cards) {
  const counts = { total: cards.length, unfamiliar: 0, familiar: 0, rotating: 0, returning: 0 };
  for (const card of cards) {
    if (card.state === STATE.FAMILIAR) counts.familiar += 1;
    else counts.unfamiliar += 1;
    if (card.state === STATE.LEARNING) {
      counts.rotating += 1;
      if (card.returning) counts.returning += 1;
    }
  }
  return counts;
}

function matches(card, query) {
  if (!query) return true;
  return [card.front, card.reading, card.back, card.example, card.note].some((field) =>
    String(field || "").toLowerCase().includes(query),
  );
}

// A card the core has just added, as getCards would give it: no progress yet.
function newRow(card) {
  return { ...card, state: STATE.NEW, seen: 0, last: 0, stage: 0, due: 0, returning: false };
}

const TEXT_KEYS = ["front", "reading", "back", "example", "note", "accent"];
const PROGRESS_KEYS = ["state", "seen", "last", "stage", "due", "returning"];

function passesFilter(card, filter) {
  if (filter === "familiar") return card.state === STATE.FAMILIAR;
  if (filter === "unfamiliar") return card.state !== STATE.FAMILIAR;
  return true;
}

export function badgeOf(card, settings, now) {
  if (card.state === STATE.FAMILIAR) {
    let title = "已眼熟：只偶尔出现";
    if (settings.revive !== false && card.due) {
      title =
        (card.stage > 1 ? "标过 " + card.stage + " 次已眼熟，" : "") +
        untilText(card.due, now) +
        "返生（变回未眼熟，回到轮换里）";
    }
    return { text: "已眼熟", cls: "s3", title };
  }
  if (card.returning) {
    return {
      text: "未眼熟 · 返生",
      cls: "s1",
      title:
        "返生：以前标过 " + card.stage + " 次已眼熟，隔了一段时间又回来了。还认识就再标一次，下次隔得更久",
    };
  }
  if (card.state === STATE.LEARNING) return { text: "未眼熟", cls: "s1", title: "未眼熟：正在轮换" };
  return { text: "未眼熟", cls: "s0", title: "未眼熟：还没轮到，轮换池有了空位就进来" };
}

function autoLabel(deck) {
  if (!deck.speechLang) return "自动识别";
  return "自动（" + speechLangLabel(deck.speechLang).replace(/（[^（）]*）$/, "") + "）";
}

export function mountDeckView(root, ctx, deckId, { focusName = false } = {}) {
  let deck = ctx.getState().decks.find((d) => d.id === deckId);
  let cards = [];
  let loadedAt = 0;
  let refreshedAt = 0;
  let loading = false;
  let loadAgain = false;
  // The deck's counts when the running pass began: a push that changed them meanwhile may have
  // moved rows under the parts already taken.
  let countsAtPass = null;
  let alive = true;
  let visible = [];
  let query = "";
  let filter = "all";
  const selected = new Set();
  let lastChecked = -1;
  let searchTimer = 0;
  let pointerInList = false;

  // Header -----------------------------------------------------------------------------------
  const colorBtn = h("button", { type: "button", class: "color-btn", title: "更换颜色", onclick: pickColor });
  const nameInput = h("input", {
    type: "text",
    class: "deck-name",
    maxLength: 80,
    "aria-label": "词库名称",
    onchange: rename,
    onkeydown: (e) => {
      if (e.isComposing) return;
      if (e.key === "Enter") nameInput.blur();
      if (e.key === "Escape") {
        e.stopPropagation();
        nameInput.value = deck.name;
        nameInput.blur();
      }
    },
  });
  const langSelect = select(
    SPEECH_LANGS.map((l) => [l.code, l.label]),
    deck.lang || "auto",
    (lang) => call("updateDeck", deckId, { lang }),
    "朗读语言",
  );
  langSelect.title = "朗读这个词库时用哪种语言的语音。日语词库里的纯汉字词也会按日语来读。";
  const enabledSwitch = toggle(deck.enabled, (enabled) => call("updateDeck", deckId, { enabled }), "出现在弹幕里");
  enabledSwitch.title = "关掉后，这个词库的内容不会出现在弹幕里";
  const countsText = h("div", { class: "deck-counts" });
  const barFamiliar = h("span", { class: "bar-familiar" });
  const barRotating = h("span", { class: "bar-rotating" });
  const bar = h("div", { class: "progress-bar", role: "img" }, barFamiliar, barRotating);
  const exportBtn = button("导出", { iconName: "export", onClick: () => exportMenu() });
  const moreBtn = iconButton("more", "更多操作", () => moreMenu());

  const header = h(
    "header",
    { class: "deck-head" },
    h(
      "div",
      { class: "deck-title-row" },
      colorBtn,
      nameInput,
      h("div", { class: "deck-title-actions" }, langSelect, h("label", { class: "inline-switch" }, enabledSwitch, h("span", null, "出现在弹幕里"))),
    ),
    h("div", { class: "deck-stats" }, countsText, bar),
    h(
      "div",
      { class: "deck-actions" },
      button("导入", { iconName: "import", onClick: () => ctx.openImport({ deckId }) }),
      exportBtn,
      moreBtn,
    ),
  );

  // Toolbar ----------------------------------------------------------------------------------
  const search = h("input", {
    type: "search",
    class: "search",
    placeholder: "搜索单词、释义、例句…",
    "aria-label": "搜索卡片",
    oninput: () => {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(() => {
        query = search.value.trim().toLowerCase();
        applyFilter();
      }, SEARCH_DELAY_MS);
    },
  });
  const chips = FILTERS.map(([value, label]) =>
    h("button", {
      type: "button",
      class: "chip",
      dataset: { filter: value },
      onclick: () => {
        filter = value;
        applyFilter();
        list.scrollToTop();
      },
    }, label),
  );
  const toolbar = h(
    "div",
    { class: "toolbar" },
    h("label", { class: "search-box" }, icon("search", 14), search),
    h("div", { class: "chips" }, chips),
    button("添加", { kind: "primary", iconName: "plus", onClick: () => addCards() }),
  );

  // Bulk bar ---------------------------------------------------------------------------------
  const bulkCount = h("span", { class: "bulk-count" });
  const bulk = h(
    "div",
    { class: "bulk-bar", hidden: true },
    bulkCount,
    button("标为已眼熟", { onClick: () => setState([...selected], STATE.FAMILIAR) }),
    button("标为未眼熟", { onClick: () => setState([...selected], STATE.LEARNING) }),
    button("删除", { kind: "danger", onClick: () => removeCards([...selected]) }),
    button("取消选择", { onClick: () => { selected.clear(); renderSelection(); } }),
  );

  // List -------------------------------------------------------------------------------------
  const selectAll = h("input", {
    type: "checkbox",
    "aria-label": "全选",
    onchange: () => {
      for (const card of visible) {
        if (selectAll.checked) selected.add(card.id);
        else selected.delete(card.id);
      }
      renderSelection();
    },
  });
  const listHead = h(
    "div",
    { class: "list-head" },
    h("span", { class: "col-check" }, selectAll),
    h("span", { class: "col-front" }, "正面"),
    h("span", { class: "col-back" }, "背面"),
    h("span", { class: "col-state" }, "状态"),
    h("span", { class: "col-seen" }, "出现"),
    h("span", { class: "col-actions" }),
  );
  const spacer = h("div", { class: "list-spacer" });
  const rows = h("div", { class: "list-rows" });
  const viewport = h(
    "div",
    {
      class: "list-viewport",
      onmouseenter: () => { pointerInList = true; },
      onmouseleave: () => { pointerInList = false; },
    },
    spacer,
    rows,
  );
  const emptyHint = h("div", { class: "list-empty", hidden: true });
  root.append(header, toolbar, bulk, listHead, viewport, emptyHint);
  root.classList.add("deck-page");

  const list = createVirtualList({ viewport, spacer, rows, renderRow: (i) => renderRow(visible[i], i) });

  function call(method, ...args) {
    return ctx.call(method, ...args).catch(() => null);
  }

  // Rows -------------------------------------------------------------------------------------
  function renderRow(card, index) {
    const settings = ctx.getState().settings;
    const badge = badgeOf(card, settings, Date.now());
    const familiar = card.state === STATE.FAMILIAR;
    const check = h("input", {
      type: "checkbox",
      checked: selected.has(card.id),
      "aria-label": "选择 " + card.front,
      onclick: (e) => toggleRow(index, check.checked, e.shiftKey),
    });
    const frontMeta = card.reading
      ? [card.reading, card.accent ? accentLabel(card.accent) : ""].filter(Boolean).join(" ")
      : "";
    const second = card.example || card.note || "";
    return h(
      "div",
      {
        class: "row" + (selected.has(card.id) ? " selected" : ""),
        dataset: { id: card.id, index: String(index) },
        ondblclick: (e) => {
          if (e.target.closest("button, input")) return;
          editCard(card);
        },
      },
      h("span", { class: "col-check" }, check),
      h(
        "span",
        { class: "col-front", title: card.reading ? card.front + "\n" + card.reading : card.front },
        h("span", { class: "front" }, card.front),
        frontMeta ? h("span", { class: "reading" }, frontMeta) : null,
      ),
      h(
        "span",
        { class: "col-back", title: [card.back, card.example, card.note].filter(Boolean).join("\n") },
        h("span", { class: "back" }, card.back || "—"),
        second ? h("span", { class: "example" }, second) : null,
      ),
      h("span", { class: "col-state" }, h("span", { class: "badge " + badge.cls, title: badge.title }, badge.text)),
      h("span", { class: "col-seen" }, card.seen ? formatNumber(card.seen) + " 次" : "—"),
      h(
        "span",
        { class: "col-actions" },
        iconButton("edit", "编辑", () => editCard(card)),
        iconButton(
          "checkCircle",
          familiar ? "标回未眼熟，放回轮换" : "标为已眼熟（先不再出现）",
          () => setState([card.id], familiar ? STATE.LEARNING : STATE.FAMILIAR),
          familiar ? "on" : "",
        ),
        iconButton("trash", "删除", () => removeCards([card.id])),
      ),
    );
  }

  function toggleRow(index, on, shift) {
    if (shift && lastChecked >= 0) {
      const [from, to] = lastChecked < index ? [lastChecked, index] : [index, lastChecked];
      for (let i = from; i <= to; i += 1) {
        if (on) selected.add(visible[i].id);
        else selected.delete(visible[i].id);
      }
    } else if (on) selected.add(visible[index].id);
    else selected.delete(visible[index].id);
    lastChecked = index;
    renderSelection();
  }

  function renderSelection() {
    bulk.hidden = selected.size === 0;
    bulkCount.textContent = "已选 " + formatNumber(selected.size) + " 条";
    const chosen = selected.size === 0 ? 0 : visible.reduce((n, c) => n + (selected.has(c.id) ? 1 : 0), 0);
    selectAll.checked = visible.length > 0 && chosen === visible.length;
    selectAll.indeterminate = chosen > 0 && chosen < visible.length;
    list.redraw();
  }

  // Header drawing ---------------------------------------------------------------------------
  function currentCounts() {
    return loadedAt ? countRows(cards) : deck.counts;
  }

  function renderHeader(c = currentCounts()) {
    colorBtn.style.setProperty("--deck-color", deck.color);
    if (document.activeElement !== nameInput) nameInput.value = deck.name;
    if (document.activeElement !== langSelect) {
      langSelect.options[0].textContent = autoLabel(deck);
      langSelect.set(deck.lang || "auto");
    }
    enabledSwitch.set(deck.enabled);
    clear(countsText);
    countsText.append(
      h("span", null, "共 " + formatNumber(c.total) + " 条"),
      h("span", null, "未眼熟 " + formatNumber(c.unfamiliar) + (c.returning > 0 ? "（返生 " + formatNumber(c.returning) + "）" : "")),
      h("span", null, "已眼熟 " + formatNumber(c.familiar)),
    );
    const share = (n) => (c.total > 0 ? (n / c.total) * 100 : 0) + "%";
    barFamiliar.style.width = share(c.familiar);
    barRotating.style.width = share(c.rotating);
    bar.setAttribute(
      "aria-label",
      "学习进度：已眼熟 " + c.familiar + "，未眼熟 " + c.unfamiliar + "（其中 " + c.rotating + " 条正在轮换），共 " + c.total,
    );
    bar.title = bar.getAttribute("aria-label");
  }

  function renderChips(c = currentCounts()) {
    const numbers = { all: c.total, unfamiliar: c.unfamiliar, familiar: c.familiar };
    chips.forEach((chip, i) => {
      const [value, label] = FILTERS[i];
      chip.textContent = label + " " + formatNumber(numbers[value]);
      chip.classList.toggle("on", value === filter);
    });
  }

  function renderEmpty() {
    const none = loadedAt > 0 && cards.length === 0;
    listHead.hidden = none;
    clear(emptyHint);
    if (none) {
      emptyHint.append(
        h("h3", null, "这个词库还是空的"),
        h("p", null, "导入一份单词表 / 笔记，或者一条一条手动添加。"),
        h(
          "div",
          { class: "empty-actions" },
          button("导入内容", { kind: "primary", onClick: () => ctx.openImport({ deckId }) }),
          button("手动添加", { onClick: () => addCards() }),
        ),
      );
    } else if (loadedAt > 0 && visible.length === 0) {
      emptyHint.append(h("h3", null, "没有符合条件的卡片"), h("p", null, "换个关键词或筛选条件试试。"));
    }
    emptyHint.hidden = emptyHint.childElementCount === 0;
    viewport.hidden = !emptyHint.hidden && none;
  }

  function applyFilter() {
    // Unfiltered, the list is the rows themselves: every change to them runs this again.
    visible =
      filter === "all" && !query ? cards : cards.filter((c) => passesFilter(c, filter) && matches(c, query));
    lastChecked = -1;
    const counts = currentCounts();
    renderHeader(counts);
    renderChips(counts);
    renderEmpty();
    list.setCount(visible.length);
    renderSelection();
  }

  // Loading ----------------------------------------------------------------------------------
  // The whole deck, part by part. The first load shows each part as it comes; a reload swaps the
  // list once all parts are in. A change made while parts are coming makes the load start over,
  // as the parts already taken may no longer match the deck.
  async function load() {
    if (loading) {
      loadAgain = true;
      return;
    }
    loading = true;
    await loadParts();
    loading = false;
    if (alive && !sameCounts(deck.counts, countsAtPass)) await load();
  }

  async function loadParts() {
    do {
      loadAgain = false;
      countsAtPass = deck.counts;
      const progressive = loadedAt === 0;
      const taken = [];
      let complete = true;
      for (let size = FIRST_PART_ROWS; ; size = PART_ROWS) {
        const part = await call("getCards", deckId, taken.length, taken.length + size);
        if (!alive) return;
        if (!Array.isArray(part) || loadAgain) {
          complete = false;
          break;
        }
        for (const row of part) taken.push(row);
        if (part.length < size) break;
        if (progressive) showRows(taken);
      }
      if (complete) {
        loadedAt = Date.now();
        refreshedAt = loadedAt;
        showRows(taken);
      } else if (!loadAgain) {
        break;
      }
    } while (loadAgain);
  }

  function sameCounts(a, b) {
    return a.total === b.total && a.familiar === b.familiar && a.rotating === b.rotating;
  }

  function showRows(rows) {
    cards = rows;
    if (selected.size > 0) {
      const ids = new Set(cards.map((c) => c.id));
      for (const id of [...selected]) if (!ids.has(id)) selected.delete(id);
    }
    applyFilter();
  }

  // A change made here is applied to the local rows as the core answered it, and shown at once.
  function changedHere() {
    if (loading) loadAgain = true;
    applyFilter();
  }

  // Lays the progress numbers of the answer's rows over the local ones; whether a state changed.
  function mergeProgress(rows, among = cards) {
    const byId = new Map(rows.map((row) => [row.id, row]));
    let stateChanged = false;
    for (const card of among) {
      const row = byId.get(card.id);
      if (!row) continue;
      if (row.state !== card.state) stateChanged = true;
      for (const key of PROGRESS_KEYS) card[key] = row[key];
    }
    return stateChanged;
  }

  // The "seen" numbers of the rows on screen, without taking the whole deck again.
  async function refreshShown() {
    refreshedAt = Date.now();
    const { start, end } = list.drawnRange();
    const shown = visible.slice(start, end);
    if (shown.length === 0) return;
    const rows = await call("getCardProgress", shown.map((c) => c.id));
    if (!alive || !Array.isArray(rows)) return;
    if (mergeProgress(rows, shown)) applyFilter();
    else {
      renderHeader();
      renderChips();
      list.redraw();
    }
  }

  // Actions ----------------------------------------------------------------------------------
  async function setState(ids, state) {
    const changed = await call("setCardsState", deckId, ids, state);
    selected.clear();
    if (changed > 0) {
      const rows = await call("getCardProgress", ids);
      if (!alive) return;
      if (Array.isArray(rows)) mergeProgress(rows);
      else return load();
    }
    changedHere();
  }

  async function removeCards(ids) {
    if (ids.length === 0) return;
    if (ids.length > 1) {
      const sure = await confirmDialog({
        title: "删除 " + formatNumber(ids.length) + " 张卡片？",
        message: "卡片内容和它们的学习进度都会被删除，无法恢复。",
        confirmLabel: "删除",
        danger: true,
      });
      if (!sure) return;
    }
    const gone = cards.find((c) => c.id === ids[0]);
    const removed = await call("deleteCards", deckId, ids);
    if (removed === null) return;
    const removing = new Set(ids);
    for (const id of ids) selected.delete(id);
    cards = cards.filter((c) => !removing.has(c.id));
    changedHere();
    if (ids.length === 1 && gone) {
      toast("已删除「" + cutText(gone.front, 16) + "」", {
        action: { label: "撤销", onClick: () => undoDelete(gone) },
      });
    }
  }

  async function undoDelete(card) {
    const again = { front: card.front, reading: card.reading, back: card.back, example: card.example, note: card.note };
    if (card.accent) again.accent = card.accent;
    appendCard(await call("addCard", deckId, again));
  }

  function appendCard(added) {
    if (!alive || !added) return;
    cards.push(newRow(added));
    changedHere();
  }

  function replaceTexts(changed) {
    const card = changed && cards.find((c) => c.id === changed.id);
    if (!alive || !card) return;
    for (const key of TEXT_KEYS) {
      if (key in changed) card[key] = changed[key];
      else delete card[key];
    }
    changedHere();
  }

  function addCards() {
    openCardEditor({
      call,
      onSaved: async (added) => {
        appendCard(added);
        if (filter === "all" && !query) list.scrollToEnd();
      },
      add: (card) => call("addCard", deckId, card),
    });
  }

  function editCard(card) {
    openCardEditor({
      card,
      call,
      onSaved: replaceTexts,
      update: (patch) => call("updateCard", deckId, card.id, patch),
    });
  }

  function rename() {
    const name = nameInput.value.trim();
    if (!name) {
      nameInput.value = deck.name;
      return;
    }
    if (name !== deck.name) call("updateDeck", deckId, { name });
  }

  function pickColor() {
    const swatches = DECK_COLORS.map((color) =>
      h("button", {
        type: "button",
        class: "swatch" + (color === deck.color ? " on" : ""),
        title: color,
        "aria-label": "颜色 " + color,
        style: { background: color },
        onclick: () => {
          closeMenu();
          call("updateDeck", deckId, { color });
        },
      }),
    );
    openPopover(colorBtn, h("div", { class: "palette" }, swatches));
  }

  function exportMenu() {
    const run = async (format) => {
      const answer = await call("exportDeck", deckId, format);
      if (answer && answer.saved) {
        toast("已导出", { action: { label: "在文件夹中显示", onClick: () => ctx.api.revealFile(answer.path) } });
      }
    };
    openMenu(exportBtn, [
      { label: "导出为 JSON（可完整导回）", onClick: () => run("json") },
      { label: "导出为 CSV（可用 Excel 打开）", onClick: () => run("csv") },
    ]);
  }

  function moreMenu() {
    openMenu(moreBtn, [
      { label: "重置学习进度", icon: "reset", onClick: resetDeck },
      "separator",
      { label: "删除词库", icon: "trash", danger: true, onClick: deleteDeck },
    ]);
  }

  async function resetDeck() {
    const sure = await confirmDialog({
      title: "重置学习进度？",
      message: "「" + deck.name + "」里所有卡片的出现次数和「已眼熟」标记都会清零，从头开始轮换。卡片内容不受影响。",
      confirmLabel: "重置",
      danger: true,
    });
    if (!sure) return;
    if (!(await call("resetDeck", deckId))) return;
    for (const card of cards) Object.assign(card, newRow({}));
    changedHere();
  }

  async function deleteDeck() {
    const sure = await confirmDialog({
      title: "删除「" + deck.name + "」？",
      message: "词库里的 " + formatNumber(currentCounts().total) + " 张卡片和学习进度都会被删除，无法恢复。需要的话可以先导出备份。",
      confirmLabel: "删除词库",
      danger: true,
    });
    if (sure) await call("deleteDeck", deckId);
  }

  const onKey = (e) => {
    if ((e.metaKey || e.ctrlKey) && !e.altKey && e.code === "KeyF" && !hasOpenModal()) {
      e.preventDefault();
      search.focus();
      search.select();
    }
  };
  document.addEventListener("keydown", onKey);

  renderHeader();
  renderChips();
  list.setCount(0);
  if (focusName) {
    nameInput.focus();
    nameInput.select();
  }
  load();

  return {
    update(state) {
      const next = state.decks.find((d) => d.id === deckId);
      if (!next) return;
      deck = next;
      renderHeader();
      renderChips();
      // A load already running is left to finish, and checked against the deck after: starting
      // over on every push could keep a large deck from ever arriving.
      if (!loading && !(loadedAt > 0 && sameCounts(deck.counts, countRows(cards)))) load();
    },
    tick() {
      if (Date.now() - refreshedAt < TICK_RELOAD_MS || hasOpenModal() || pointerInList || loading) {
        return;
      }
      refreshShown();
    },
    destroy() {
      alive = false;
      list.destroy();
      clearTimeout(searchTimer);
      document.removeEventListener("keydown", onKey);
    },
  };
}
