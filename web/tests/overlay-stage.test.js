import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

import { createStage } from "../renderer/overlay/stage.js";

// One clock drives the fake timers and the fake animations, so that events happen in the order
// of their times, as in the page.
class FakeClock {
  now = 0;
  timers = new Map();
  animations = new Set();
  nextTimer = 1;

  setTimeout(callback, ms) {
    const id = this.nextTimer++;
    this.timers.set(id, { at: this.now + ms, callback });
    return id;
  }

  clearTimeout(id) {
    this.timers.delete(id);
  }

  nextEvent(end) {
    let next = null;
    for (const [id, timer] of this.timers) {
      if (timer.at <= end && (!next || timer.at < next.at)) {
        next = { at: timer.at, run: () => (this.timers.delete(id), timer.callback()) };
      }
    }
    for (const animation of this.animations) {
      const at = animation.endsAt();
      if (at <= end && (!next || at < next.at)) next = { at, run: () => animation.finish() };
    }
    return next;
  }

  advance(ms) {
    const end = this.now + ms;
    for (let next = this.nextEvent(end); next; next = this.nextEvent(end)) {
      this.now = next.at;
      next.run();
    }
    this.now = end;
  }
}

// The parts of a Web Animation the page uses, including the rewind of play() after the end.
class FakeAnimation {
  constructor(clock, duration, info) {
    Object.assign(this, { clock, duration, info, start: clock.now, held: 0 });
    this.playState = "running";
    this.onfinish = null;
    clock.animations.add(this);
  }

  get currentTime() {
    if (this.playState === "idle") return null;
    return this.playState === "running" ? this.clock.now - this.start : this.held;
  }

  endsAt() {
    return this.playState === "running" ? this.start + this.duration : Infinity;
  }

  pause() {
    if (this.playState === "idle") return;
    this.held = this.currentTime;
    this.playState = "paused";
  }

  play() {
    const from = this.playState === "finished" ? 0 : this.currentTime;
    this.start = this.clock.now - from;
    this.playState = "running";
    this.clock.animations.add(this);
  }

  cancel() {
    this.playState = "idle";
    this.clock.animations.delete(this);
  }

  finish() {
    this.held = this.duration;
    this.playState = "finished";
    this.clock.animations.delete(this);
    if (this.onfinish) this.onfinish({});
  }
}

// Items are 10 px per character of the front wide (plus 20 px), 30 px high, 60 with an example.
function fakeView(clock, stageSize = { width: 1000, height: 1000 }) {
  const view = {
    elements: [],
    notice: null,
    look: null,
    stageSize: () => stageSize,
    setLook(settings) {
      view.look = settings;
    },
    buildItem(look, content) {
      const element = { look, content, classes: new Set([look.style]), removed: false };
      view.elements.push(element);
      return element;
    },
    measure(element) {
      const { content } = element;
      const wide = element.classes.has("outline") ? 0 : 20;
      const parts = { word: { left: 10, width: 10 * content.front.length } };
      if (content.back) parts.back = { left: 20 + 10 * content.front.length, width: 50 };
      if (content.example) parts.example = { left: 10, width: 80 };
      const backWidth = content.back ? 60 : 0;
      return {
        width: wide + 10 * content.front.length + backWidth,
        height: content.example ? 60 : 30,
        parts,
      };
    },
    setStyle(element, style) {
      element.classes.delete("pill");
      element.classes.delete("outline");
      element.classes.add(style);
    },
    setClass(element, name, on) {
      if (on) element.classes.add(name);
      else element.classes.delete(name);
    },
    fly(element, motion) {
      element.motion = motion;
      return new FakeAnimation(clock, motion.duration, "movement");
    },
    reveal: (element, part, duration) => new FakeAnimation(clock, duration, "reveal " + part),
    marker: (element, duration) => new FakeAnimation(clock, duration, "marker"),
    removeItem(element) {
      element.removed = true;
    },
    showNotice(text) {
      view.notice = { text, on: true };
    },
    hideNotice() {
      view.notice.on = false;
    },
  };
  return view;
}

function recordingApi() {
  const calls = [];
  const record =
    (name) =>
    (...args) =>
      calls.push([name, ...args]);
  const api = { calls };
  for (const name of ["shown", "gone", "part", "hoverStart", "hoverEnd", "speak"]) {
    api[name] = record(name);
  }
  api.of = (name) => calls.filter((call) => call[0] === name);
  return api;
}

const SETTINGS = {
  speed: 100,
  region: "full",
  style: "pill",
  fontSize: 24,
  opacity: 0.85,
  colorMode: "deck",
  content: "both",
  maxChars: 60,
  showReading: true,
  showExample: true,
  speakOnHover: false,
  hover: true,
};

function card(id, fields = {}) {
  return { id, front: "word", reading: "", back: "", example: "", color: "#123456", ...fields };
}

// random() 0.5 gives the configured speed exactly and the middle free lane start.
function setUp({ random = () => 0.5, stageSize, bandRect } = {}) {
  const clock = new FakeClock();
  const view = fakeView(clock, stageSize);
  const api = recordingApi();
  const stage = createStage({ api, view, timers: clock, random, palette: ["#abcdef"], bandRect });
  return { clock, view, api, stage };
}

function goneCounts(api) {
  const counts = {};
  for (const [, id] of api.of("gone")) counts[id] = (counts[id] ?? 0) + 1;
  return counts;
}

describe("spawning and leaving", () => {
  test("nothing flies before the first settings", () => {
    const { api, stage, view } = setUp();
    stage.spawn(card("a"));
    assert.deepEqual(api.calls, []);
    assert.equal(view.elements.length, 0);
  });

  test("an item is shown, reports its parts in order, and is gone once at the end", () => {
    const { api, stage, clock, view } = setUp();
    stage.applySettings(SETTINGS);
    stage.spawn(card("a", { front: "abc", back: "b", example: "ex" }));
    assert.deepEqual(api.calls, [["shown", "a"]]);
    // 1000 px stage, 110 px item at 100 px/s: 11.1 s of flight.
    // 18 lanes of 53 px from 23; the 60 px item takes lanes 8 and 9 and is centred on them.
    assert.deepEqual(view.elements[0].motion, { from: 1000, to: -110, top: 470, duration: 11100 });
    clock.advance(20000);
    assert.deepEqual(api.calls, [
      ["shown", "a"],
      ["part", "a", "word"],
      ["part", "a", "example"],
      ["part", "a", "back"],
      ["gone", "a"],
    ]);
    assert.ok(view.elements[0].removed);
  });

  test("with reveal, back and example fade in and are reported after 42 % of the flight", () => {
    const { api, stage, clock } = setUp();
    stage.applySettings({ ...SETTINGS, content: "reveal" });
    stage.spawn(card("a", { back: "b", example: "ex" }));
    const duration = ((1000 + 20 + 40 + 60) / 100) * 1000;
    const reveals = [...clock.animations].filter((a) => a.info.startsWith("reveal"));
    assert.deepEqual(
      reveals.map((a) => [a.info, a.duration]),
      [
        ["reveal back", duration],
        ["reveal example", duration],
      ],
    );
    clock.advance(0.42 * duration - 1);
    assert.deepEqual(api.of("part"), [["part", "a", "word"]]);
    clock.advance(1);
    assert.deepEqual(api.of("part").length, 3);
  });

  test("a card that finds no free lane is dropped without a message", () => {
    const { api, stage, view } = setUp({ stageSize: { width: 1000, height: 60 } });
    stage.applySettings(SETTINGS);
    stage.spawn(card("a"));
    stage.spawn(card("b"));
    assert.deepEqual(api.calls, [["shown", "a"]]);
    assert.ok(view.elements[1].removed);
  });

  test("a lane frees up once its tail has moved on", () => {
    const { api, stage, clock } = setUp({ stageSize: { width: 1000, height: 60 } });
    stage.applySettings(SETTINGS);
    stage.spawn(card("a"));
    clock.advance(1300);
    stage.spawn(card("b"));
    assert.deepEqual(api.of("shown"), [
      ["shown", "a"],
      ["shown", "b"],
    ]);
  });

  test("a two-line item takes two lanes and is centred across them", () => {
    const { stage, view } = setUp({ stageSize: { width: 1000, height: 1000 }, random: () => 0 });
    stage.applySettings({ ...SETTINGS, fontSize: 20 });
    // 44 px lanes: 22 of them, slack 12; the first lane's top is 16.
    stage.spawn(card("a", { example: "ex" }));
    assert.equal(view.elements[0].motion.top, 16 + (88 - 60) / 2);
  });

  test("new items keep out of the reading band's lanes, and the band clears its strip", () => {
    let band = null;
    const { api, stage, view } = setUp({ bandRect: () => band, random: () => 0 });
    stage.applySettings(SETTINGS);
    stage.spawn(card("top"));
    band = { top: 0, bottom: 500 };
    stage.spawn(card("low"));
    assert.ok(view.elements[1].motion.top >= 500);
    stage.onBandActivate(band);
    assert.ok(view.elements[0].classes.has("is-leaving"));
    assert.ok(!view.elements[1].classes.has("is-leaving"));
    assert.deepEqual(api.of("shown").length, 2);
  });

  test("a dismissed item fades out and is gone once, even if its flight ends meanwhile", () => {
    const { api, stage, clock, view } = setUp();
    stage.applySettings({ ...SETTINGS, speed: 20 });
    stage.spawn(card("a"));
    stage.spawn(card("b"));
    clock.advance(1000);
    stage.onDismiss({ id: "a" });
    stage.onDismiss({ id: "a" });
    assert.ok(view.elements[0].classes.has("is-leaving"));
    clock.advance(239);
    assert.deepEqual(goneCounts(api), {});
    clock.advance(1);
    assert.deepEqual(goneCounts(api), { a: 1 });
    clock.advance(100000);
    assert.deepEqual(goneCounts(api), { a: 1, b: 1 });
  });

  test("every item still flying is gone once when the page goes away", () => {
    const { api, stage, clock } = setUp();
    stage.applySettings(SETTINGS);
    stage.spawn(card("a"));
    stage.spawn(card("b"));
    stage.spawn(card("a"));
    stage.onDismiss({ id: "b" });
    stage.clear();
    assert.deepEqual(goneCounts(api), { a: 2, b: 1 });
    clock.advance(100000);
    stage.clear();
    assert.deepEqual(goneCounts(api), { a: 2, b: 1 });
    assert.equal(api.of("part").length, 0);
  });
});

describe("hover", () => {
  let env;
  // One lane: the item flies at 100 px/s from x = 1000, 60 px wide, from y = 22 to 52.
  const onItemAt = (t) => ({ x: 1000 - t / 10 + 30, y: 30 });

  beforeEach(() => {
    env = setUp({ stageSize: { width: 1000, height: 60 } });
    env.stage.applySettings(SETTINGS);
    env.stage.spawn(card("a"));
  });

  function restOnItem() {
    env.clock.advance(1000);
    env.stage.onCursor(onItemAt(1000));
    env.clock.advance(160);
  }

  test("resting 160 ms starts a hover that holds every item", () => {
    const { clock, stage, api, view } = env;
    restOnItem();
    const [, payload] = api.of("hoverStart")[0];
    assert.equal(payload.card.id, "a");
    assert.deepEqual(payload.anchor, { left: 884, top: 22, right: 944, bottom: 52 });
    assert.equal(payload.x, 930);
    assert.ok(view.elements[0].classes.has("is-hover"));
    clock.advance(5000);
    assert.equal(api.of("gone").length, 0);
    stage.onCursor({ x: 950, y: 58 });
    assert.equal(api.of("hoverEnd").length, 0);
    stage.onCursor({ x: 951, y: 30 });
    assert.deepEqual(api.calls.at(-1), ["hoverEnd"]);
    assert.ok(!view.elements[0].classes.has("is-hover"));
    clock.advance(9440);
    assert.deepEqual(api.calls.at(-1), ["gone", "a"]);
  });

  test("a hover holds part reports too", () => {
    const { clock, stage, api } = env;
    clock.advance(100);
    stage.onCursor(onItemAt(100));
    clock.advance(160);
    clock.advance(10000);
    assert.equal(api.of("part").length, 0);
    stage.onCursor(null);
    clock.advance(239);
    assert.equal(api.of("part").length, 0);
    clock.advance(1);
    assert.deepEqual(api.of("part"), [["part", "a", "word"]]);
  });

  test("a cursor passing over in less than 160 ms starts nothing", () => {
    const { clock, stage, api } = env;
    clock.advance(1000);
    stage.onCursor(onItemAt(1000));
    clock.advance(100);
    stage.onCursor({ x: 500, y: 500 });
    clock.advance(1000);
    assert.equal(api.of("hoverStart").length, 0);
  });

  test("the item must still be under the cursor when the delay ends", () => {
    const { clock, stage, api } = env;
    clock.advance(1000);
    stage.onCursor({ x: 966, y: 30 });
    clock.advance(160);
    assert.equal(api.of("hoverStart").length, 0);
  });

  test("a hover without cursor messages ends after 30 s; moving within it keeps it", () => {
    const { clock, stage, api } = env;
    restOnItem();
    clock.advance(29000);
    stage.onCursor({ x: 900, y: 30 });
    clock.advance(29999);
    assert.equal(api.of("hoverEnd").length, 0);
    clock.advance(1);
    assert.equal(api.of("hoverEnd").length, 1);
  });

  test("the card window and the gap before it belong to the hover", () => {
    const { stage, api } = env;
    restOnItem();
    stage.onCardRect({ left: 850, top: 120, right: 1000, bottom: 400 });
    stage.onCursor({ x: 990, y: 80 });
    stage.onCursor({ x: 860, y: 390 });
    assert.equal(api.of("hoverEnd").length, 0);
    stage.onCursor({ x: 800, y: 390 });
    assert.equal(api.of("hoverEnd").length, 1);
  });

  test("a card arriving during a hover is dropped, and nothing flies in afterwards", () => {
    const { clock, stage, api } = env;
    restOnItem();
    stage.spawn(card("b"));
    stage.onCursor(null);
    clock.advance(100000);
    assert.deepEqual(
      api.calls.filter(([name]) => name !== "part"),
      [["shown", "a"], ["hoverStart", api.of("hoverStart")[0][1]], ["hoverEnd"], ["gone", "a"]],
    );
  });

  test("finished part reports are not repeated when the hover ends", () => {
    const { clock, stage, api } = env;
    restOnItem();
    stage.onCursor(null);
    clock.advance(100000);
    assert.deepEqual(api.of("part"), [["part", "a", "word"]]);
  });

  test("dismissing the hover with remove ends it and fades the item out", () => {
    const { clock, stage, api } = env;
    restOnItem();
    stage.onHoverDismiss({ remove: true });
    clock.advance(240);
    assert.deepEqual(api.calls.slice(-2), [["hoverEnd"], ["gone", "a"]]);
    stage.onHoverDismiss({ remove: true });
    assert.equal(api.of("hoverEnd").length, 1);
  });

  test("a hovered item that is removed ends the hover before it is gone", () => {
    const { stage, api } = env;
    restOnItem();
    stage.onDismiss({ id: "a" });
    stage.clear();
    assert.deepEqual(api.calls.slice(-2), [["hoverEnd"], ["gone", "a"]]);
    assert.equal(api.of("hoverEnd").length, 1);
  });

  test("turning hover off ends the hover and keeps the items", () => {
    const { stage, api, clock } = env;
    restOnItem();
    stage.applySettings({ ...SETTINGS, hover: false });
    assert.equal(api.of("hoverEnd").length, 1);
    stage.onCursor(onItemAt(clock.now));
    clock.advance(500);
    assert.equal(api.of("hoverStart").length, 1);
    assert.equal(api.of("gone").length, 0);
  });
});

describe("speak on rest", () => {
  test("resting speaks once; leaving and coming back speaks again", () => {
    const { stage, api, clock } = setUp({ stageSize: { width: 1000, height: 60 } });
    stage.applySettings({ ...SETTINGS, hover: false, speakOnHover: true });
    stage.spawn(card("a"));
    const on = { x: 1000, y: 30 };
    stage.onCursor(on);
    clock.advance(160);
    stage.onCursor({ ...on, y: 21 });
    clock.advance(500);
    assert.deepEqual(api.of("speak"), [["speak", "a"]]);
    stage.onCursor({ x: 10, y: 10 });
    stage.onCursor({ x: 960, y: 30 });
    clock.advance(160);
    assert.deepEqual(api.of("speak").length, 2);
    assert.equal(api.of("hoverStart").length, 0);
  });

  test("with neither hover nor speaking on, the cursor is ignored", () => {
    const { stage, api, clock } = setUp({ stageSize: { width: 1000, height: 60 } });
    stage.applySettings({ ...SETTINGS, hover: false });
    stage.spawn(card("a"));
    stage.onCursor({ x: 1000, y: 30 });
    clock.advance(500);
    assert.deepEqual(api.calls, [["shown", "a"], ["part", "a", "word"]]);
  });
});

describe("settings and notices", () => {
  test("a style change restyles flying items and measures them again", () => {
    const { stage, view, clock, api } = setUp({ stageSize: { width: 1000, height: 60 } });
    stage.applySettings(SETTINGS);
    stage.spawn(card("a"));
    stage.applySettings({ ...SETTINGS, style: "outline" });
    assert.ok(view.elements[0].classes.has("outline"));
    assert.ok(!view.elements[0].classes.has("pill"));
    assert.equal(view.look.style, "outline");
    // Narrower now (40 px instead of 60), the item leaves the minimum gap of 48 px after 0.88 s.
    clock.advance(1000);
    stage.spawn(card("b"));
    assert.deepEqual(api.of("shown"), [
      ["shown", "a"],
      ["shown", "b"],
    ]);
  });

  test("lanes follow the style of the latest settings", () => {
    const { stage, view } = setUp({ random: () => 0 });
    stage.applySettings(SETTINGS);
    stage.applySettings({ ...SETTINGS, style: "outline" });
    stage.spawn(card("a"));
    // 23 lanes of 41 px from 28.5; the 30 px item is centred in the first.
    assert.equal(view.elements[0].motion.top, 34);
  });

  test("a notice stays 2 800 ms after the latest one", () => {
    const { stage, view, clock } = setUp();
    stage.onNotice({ text: "已暂停" });
    clock.advance(2000);
    stage.onNotice({ text: "继续" });
    clock.advance(2799);
    assert.deepEqual(view.notice, { text: "继续", on: true });
    clock.advance(1);
    assert.deepEqual(view.notice, { text: "继续", on: false });
  });
});
