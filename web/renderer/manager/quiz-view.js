// The self-test page: set-up, questions, result. The running quiz outlives the view.

import { buildQuiz, cutText } from "../../shared/quiz.js";
import { elapsedText } from "../../shared/time-text.js";
import { STATE } from "../../shared/defaults.js";
import { h, clear, icon, button, segmented, select, toast, hasOpenModal } from "./dom.js";

const ALL_ENABLED = "__enabled__";
const COUNTS = [
  [10, "10 题"],
  [20, "20 题"],
  [50, "50 题"],
  [0, "全部"],
];
const OPTION_CHARS = 90;
const LIST_CHARS = 120;
const DENSE_BAR = 60;

// Kept while the page module lives: the last choices and the running or finished quiz.
const remembered = { deck: ALL_ENABLED, scope: "unfamiliar", mode: "recall", count: 20 };
let saved = null;
const random = Math.random;

function quizDecks(state) {
  return state.decks.filter((d) => d.counts.total > 0);
}

function poolSize(decks, scope) {
  return decks.reduce((n, d) => {
    if (scope === "all") return n + d.counts.total;
    if (scope === "unfamiliar") return n + d.counts.unfamiliar;
    return n + d.counts.total - d.counts.unfamiliar;
  }, 0);
}

export function mountQuizView(root, ctx) {
  let alive = true;
  let keys = {};
  let setupKey = "";
  root.classList.add("quiz-page");
  const body = h("div", { class: "quiz-body" });
  root.append(body);

  const speak = (id, quiz) => {
    const args = quiz ? [id, true] : [id];
    Promise.resolve().then(() => ctx.api.speakCard(...args)).catch(() => {});
  };

  const onKey = (e) => {
    if (hasOpenModal() || e.repeat || e.metaKey || e.ctrlKey || e.altKey || e.isComposing) return;
    const target = e.target;
    if (target && /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName) && target.type !== "checkbox") return;
    const name = e.key === " " ? "Space" : e.key;
    const action = keys[name];
    if (!action) return;
    e.preventDefault();
    action();
  };
  document.addEventListener("keydown", onKey);

  const show = (...children) => {
    clear(body);
    body.append(...children);
  };

  // Set-up -----------------------------------------------------------------------------------
  function chosenDecks(state) {
    const decks = quizDecks(state);
    if (remembered.deck === ALL_ENABLED) return decks.filter((d) => d.enabled);
    return decks.filter((d) => d.id === remembered.deck);
  }

  function setupKeyOf(state) {
    return JSON.stringify(quizDecks(state).map((d) => [d.id, d.name, d.enabled, d.counts.total, d.counts.unfamiliar]));
  }

  function renderSetup() {
    saved = null;
    const state = ctx.getState();
    setupKey = setupKeyOf(state);
    keys = {};
    const decks = quizDecks(state);
    if (!decks.some((d) => d.id === remembered.deck)) remembered.deck = ALL_ENABLED;
    const head = h("header", { class: "page-head" }, h("h1", null, "选怎么考"));
    if (decks.length === 0) {
      show(head, h("div", { class: "empty-block" }, icon("checkCircle", 30), h("h2", null, "还没有可以考的内容"), h("p", null, "先导入或者添加一些卡片。")));
      return;
    }
    const note = h("p", { class: "quiz-note" });
    const renderNote = () => {
      const pool = poolSize(chosenDecks(ctx.getState()), remembered.scope);
      note.textContent =
        pool === 0
          ? "这个范围里没有卡片，换一个范围试试。"
          : "这个范围里有 " + pool + " 条，随机抽" +
            (remembered.count > 0 && remembered.count < pool ? " " + remembered.count + " 条" : "全部") + "。";
    };
    const set = (key) => (v) => {
      remembered[key] = v;
      renderNote();
    };
    const enabledCount = state.decks.filter((d) => d.enabled).length;
    const deckSelect = select(
      [[ALL_ENABLED, "启用的词库（" + enabledCount + " 个）"], ...decks.map((d) => [d.id, d.name])],
      remembered.deck,
      set("deck"),
      "考哪个词库",
    );
    const countSeg = segmented(COUNTS, remembered.count, set("count"));
    show(
      head,
      h("p", { class: "lead" }, "抽一批出来考考自己。考完只是给个结果：要不要把它们标成已眼熟，还是你说了算。"),
      h(
        "div",
        { class: "quiz-setup" },
        h("div", { class: "set-row" }, h("div", { class: "set-title" }, "考哪个词库"), deckSelect),
        h("div", { class: "set-row" }, h("div", { class: "set-title" }, "考哪些"), segmented([["unfamiliar", "未眼熟"], ["familiar", "已眼熟"], ["all", "全部"]], remembered.scope, set("scope"))),
        h(
          "div",
          { class: "set-row" },
          h("div", { class: "set-title" }, "题型"),
          segmented([["recall", "回想", "只给正面，想好了再看答案，自己说记得不记得"], ["choice", "选择题", "从四个释义里挑对的那个"]], remembered.mode, set("mode")),
        ),
        h("div", { class: "set-row" }, h("div", { class: "set-title" }, "题数"), countSeg),
        note,
        h("div", { class: "quiz-actions" }, button("开始", { kind: "primary", onClick: () => start() })),
      ),
    );
    renderNote();
    keys = { Enter: () => start() };
  }

  // Running ----------------------------------------------------------------------------------
  async function loadCards() {
    const state = ctx.getState();
    const decks = chosenDecks(state);
    const all = [];
    for (const deck of decks) {
      const rows = await ctx.call("getCards", deck.id);
      for (const row of rows) all.push({ ...row, deckId: deck.id, deckName: deck.name, color: deck.color });
    }
    return all;
  }

  async function start(retest) {
    let cards = retest;
    if (!cards) {
      try {
        cards = await loadCards();
      } catch (_) {
        return;
      }
    }
    if (!alive) return;
    const options = retest
      ? { scope: "all", mode: remembered.mode, count: 0, random }
      : { scope: remembered.scope, mode: remembered.mode, count: remembered.count, random };
    let built = buildQuiz(cards, options);
    if (retest && remembered.mode === "choice" && saved) {
      const ids = new Set(retest.map((c) => c.id));
      const drawn = buildQuiz(saved.cards, { scope: "all", mode: "choice", count: 0, random });
      const kept = drawn.questions.filter((q) => ids.has(q.card.id));
      if (kept.length > 0) built = { questions: kept };
    }
    if (built.questions.length === 0) {
      toast(
        built.reason === "few"
          ? "选择题要有至少四个不一样的释义才出得了，这个范围里不够。换成「回想」，或者换个范围。"
          : "这个范围里没有卡片，换一个范围试试。",
        { kind: "error", duration: 6000 },
      );
      return;
    }
    saved = {
      questions: built.questions,
      index: 0,
      results: [],
      startedAt: Date.now(),
      endedAt: 0,
      done: false,
      cards: retest && saved ? saved.cards : cards,
      revealed: false,
      chosen: -1,
    };
    renderQuestion();
  }

  function progressBar(run) {
    const right = run.results.filter((r) => r.correct).length;
    const wrong = run.results.length - right;
    const bar = h("div", {
      class: "quiz-bar" + (run.questions.length > DENSE_BAR ? " dense" : ""),
      role: "img",
      "aria-label": "答对 " + right + "，答错 " + wrong,
    });
    run.questions.forEach((q, i) => {
      const result = run.results[i];
      bar.append(h("span", { class: "seg" + (result ? (result.correct ? " right" : " wrong") : "") + (i === run.index && !run.done ? " now" : "") }));
    });
    return bar;
  }

  function cardFront(card, withReading) {
    return h(
      "div",
      { class: "quiz-card-front" },
      h("div", { class: "quiz-deck" }, h("span", { class: "dot", style: { background: card.color } }), h("span", null, card.deckName)),
      h(
        "div",
        { class: "quiz-front-row" },
        h("span", { class: "quiz-front" }, card.front),
        button("读一遍", { iconName: "volume", onClick: () => speak(card.id) }),
      ),
      withReading && card.reading ? h("div", { class: "quiz-reading" }, card.reading) : null,
    );
  }

  function details(card) {
    return [
      card.example ? h("p", { class: "quiz-example" }, card.example) : null,
      card.note ? h("p", { class: "quiz-note-text" }, card.note) : null,
    ];
  }

  function record(correct) {
    const run = saved;
    run.results[run.index] = { card: run.questions[run.index].card, correct };
  }

  function next() {
    const run = saved;
    run.index += 1;
    run.revealed = false;
    run.chosen = -1;
    if (run.index >= run.questions.length) renderResult();
    else renderQuestion();
  }

  function finishEarly() {
    if (saved.results.filter(Boolean).length > 0) renderResult();
    else renderSetup();
  }

  function renderQuestion() {
    const run = saved;
    if (run.chosen >= 0) {
      next();
      return;
    }
    const ids = run.index === 0 ? run.questions.map((q) => q.card.id) : [];
    Promise.resolve().then(() => ctx.api.prepareSpeech(ids)).catch(() => {});
    const question = run.questions[run.index];
    const card = question.card;
    const head = h(
      "div",
      { class: "quiz-head" },
      h("span", { class: "quiz-number" }, run.index + 1 + " / " + run.questions.length),
      progressBar(run),
      h("button", { type: "button", class: "link-btn", onclick: finishEarly }, "结束"),
    );
    if (question.options) renderChoice(head, question);
    else if (run.revealed) renderRevealed(head, card);
    else {
      show(
        head,
        h(
          "div",
          { class: "quiz-card" },
          cardFront(card, false),
          h("p", { class: "muted" }, "先想一想：怎么读、什么意思。"),
          h("div", { class: "quiz-actions" }, button("看答案 →", { kind: "primary", onClick: reveal })),
        ),
      );
      keys = { ArrowRight: reveal, Enter: reveal };
    }
  }

  function reveal() {
    const run = saved;
    run.revealed = true;
    speak(run.questions[run.index].card.id, true);
    renderQuestion();
  }

  function renderRevealed(head, card) {
    const answer = (correct) => {
      record(correct);
      next();
    };
    show(
      head,
      h(
        "div",
        { class: "quiz-card" },
        cardFront(card, true),
        card.back ? h("p", { class: "quiz-back" }, card.back) : h("p", { class: "quiz-back muted" }, "（这张卡片没有填背面）"),
        details(card),
        h(
          "div",
          { class: "quiz-actions" },
          button("不记得", { onClick: () => answer(false) }),
          button("记得", { kind: "primary", onClick: () => answer(true) }),
        ),
      ),
    );
    keys = { ArrowLeft: () => answer(false), 1: () => answer(false), ArrowRight: () => answer(true), 2: () => answer(true) };
  }

  function renderChoice(head, question) {
    const card = question.card;
    const extra = h("div", { class: "quiz-after" });
    const optionButtons = question.options.map((text, i) =>
      h(
        "button",
        { type: "button", class: "quiz-option", onclick: () => choose(i) },
        h("span", { class: "num" }, String(i + 1)),
        h("span", null, cutText(text, OPTION_CHARS)),
      ),
    );
    const choose = (i) => {
      const run = saved;
      if (run.chosen >= 0) return;
      run.chosen = i;
      record(i === question.answer);
      optionButtons.forEach((b, j) => {
        b.disabled = true;
        if (j === question.answer) b.classList.add("right");
        else if (j === i) b.classList.add("wrong");
      });
      head.replaceChild(progressBar(run), head.querySelector(".quiz-bar"));
      extra.append(...details(card).filter(Boolean), h("div", { class: "quiz-actions" }, button("下一题 →", { kind: "primary", onClick: next })));
      keys = { ArrowRight: next, Enter: next };
    };
    show(head, h("div", { class: "quiz-card" }, cardFront(card, true), h("div", { class: "quiz-options" }, optionButtons), extra));
    keys = { 1: () => choose(0), 2: () => choose(1), 3: () => choose(2), 4: () => choose(3) };
  }

  // Result -----------------------------------------------------------------------------------
  function renderResult() {
    const run = saved;
    run.done = true;
    if (!run.endedAt) run.endedAt = Date.now();
    keys = {};
    const answered = run.results.filter(Boolean);
    const right = answered.filter((r) => r.correct);
    const wrong = answered.filter((r) => !r.correct);
    const left = run.questions.length - answered.length;
    const pct = answered.length > 0 ? Math.round((right.length / answered.length) * 100) : 0;
    const toFamiliar = right.filter((r) => r.card.state !== STATE.FAMILIAR).map((r) => r.card);
    const toLearning = wrong.filter((r) => r.card.state === STATE.FAMILIAR).map((r) => r.card);

    const item = (card) =>
      h(
        "li",
        { class: "quiz-item" },
        h("span", { class: "front" }, card.front),
        card.reading ? h("span", { class: "reading" }, card.reading) : null,
        h("span", { class: "back" }, cutText(card.back, LIST_CHARS)),
        card.state === STATE.FAMILIAR ? h("span", { class: "badge s3" }, "已眼熟") : null,
      );

    const mark = async (list, state) => {
      const byDeck = new Map();
      for (const card of list) {
        if (!byDeck.has(card.deckId)) byDeck.set(card.deckId, []);
        byDeck.get(card.deckId).push(card.id);
      }
      for (const [deckId, ids] of byDeck) {
        try {
          await ctx.call("setCardsState", deckId, ids, state);
        } catch (_) {
          return;
        }
      }
      for (const card of list) card.state = state;
      toast("已把 " + list.length + (state === STATE.FAMILIAR ? " 条标成已眼熟" : " 条标回未眼熟"));
      if (alive) renderResult();
    };

    show(
      h(
        "section",
        { class: "quiz-result" },
        h("div", { class: "quiz-score" }, h("b", null, pct + "%"), h("span", null, "答对 " + right.length + " / " + answered.length)),
        progressBar(run),
        h("p", { class: "muted" }, "用了 " + elapsedText(run.startedAt, run.endedAt) + (left > 0 ? "，还有 " + left + " 题没做" : "") + "。"),
        h(
          "div",
          { class: "quiz-actions" },
          wrong.length > 0 ? button("重考答错的 " + wrong.length + " 条", { kind: "primary", iconName: "reset", onClick: () => start(wrong.map((r) => r.card)) }) : null,
          button("再来一批", { kind: wrong.length > 0 ? "" : "primary", onClick: () => start() }),
          button("换个考法", { onClick: renderSetup }),
        ),
        h(
          "div",
          { class: "quiz-actions" },
          toFamiliar.length > 0 ? button("把答对的 " + toFamiliar.length + " 条标成已眼熟", { onClick: () => mark(toFamiliar, STATE.FAMILIAR) }) : null,
          toLearning.length > 0 ? button("把答错的 " + toLearning.length + " 条标回未眼熟", { onClick: () => mark(toLearning, STATE.LEARNING) }) : null,
        ),
        wrong.length > 0
          ? h("section", null, h("h3", null, "答错的（" + wrong.length + "）"), h("ul", { class: "quiz-list" }, wrong.map((r) => item(r.card))))
          : h("p", null, "全对。"),
        wrong.length > 0 && right.length > 0
          ? h("section", null, h("h3", null, "答对的（" + right.length + "）"), h("ul", { class: "quiz-list" }, right.map((r) => item(r.card))))
          : null,
      ),
    );
  }

  if (!saved) renderSetup();
  else if (saved.done) renderResult();
  else renderQuestion();

  return {
    update(state) {
      if (saved) return;
      if (setupKeyOf(state) !== setupKey) renderSetup();
    },
    destroy() {
      alive = false;
      document.removeEventListener("keydown", onKey);
    },
  };
}
