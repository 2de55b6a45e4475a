import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { createDomView } from "../renderer/overlay/dom-view.js";

// Just enough of a document for the view: elements keep their texts, classes, children and the
// animations made on them; every box is as wide as its text.
class FakeAnimation {
  constructor(keyframes, timing) {
    this.keyframes = keyframes;
    this.timing = { ...timing };
    this.currentTime = 0;
    this.playState = "running";
    this.effect = {
      setKeyframes: (frames) => (this.keyframes = frames),
      updateTiming: (timing) => Object.assign(this.timing, timing),
    };
  }
  play() {
    this.playState = "running";
  }
  cancel() {
    this.playState = "idle";
  }
}

class FakeElement {
  constructor(tag) {
    this.tag = tag;
    this.children = [];
    this.parent = null;
    this.hidden = false;
    this.text = "";
    this.attributes = new Map();
    this.animations = [];
    this.classes = new Set();
    this.style = { setProperty: (name, value) => this.attributes.set("style" + name, value) };
    this.classList = {
      add: (...names) => names.forEach((name) => this.classes.add(name)),
      remove: (...names) => names.forEach((name) => this.classes.delete(name)),
      contains: (name) => this.classes.has(name),
      toggle: (name, on) => (on ? this.classes.add(name) : this.classes.delete(name)),
    };
  }
  set className(value) {
    this.classes = new Set(value.split(" ").filter(Boolean));
  }
  get className() {
    return [...this.classes].join(" ");
  }
  set textContent(value) {
    this.text = value;
    this.children = [];
  }
  get textContent() {
    return this.text + this.children.map((child) => child.textContent).join("");
  }
  set lang(value) {
    this.attributes.set("lang", value);
  }
  get lang() {
    return this.attributes.get("lang");
  }
  removeAttribute(name) {
    this.attributes.delete(name);
  }
  get isConnected() {
    return this.parent !== null;
  }
  append(...children) {
    for (const child of children) {
      child.parent = this;
      this.children.push(child);
    }
  }
  animate(keyframes, timing) {
    const animation = new FakeAnimation(keyframes, timing);
    this.animations.push(animation);
    return animation;
  }
  getBoundingClientRect() {
    return { left: 0, width: this.textContent.length };
  }
  find(className) {
    if (this.classes.has(className)) return this;
    for (const child of this.children) {
      const found = child.find(className);
      if (found) return found;
    }
    return null;
  }
}

const fakeDocument = {
  createElement: (tag) => new FakeElement(tag),
  documentElement: { style: { setProperty() {} } },
  body: new FakeElement("body"),
};

function makeView() {
  const stage = new FakeElement("div");
  const fillReading = (element, reading) => {
    element.append(Object.assign(new FakeElement("span"), { text: reading }));
  };
  return { stage, view: createDomView({ document: fakeDocument, stage, fillReading }) };
}

const LOOK = { style: "pill", color: "#fff", noDot: false };
const FULL = { front: "猫", reading: "ねこ", back: "cat", example: "猫がいる。", lang: "ja" };
const BARE = { front: "dog" };
const FLIGHT = { from: 1000, to: -100, top: 40, duration: 5000 };

// What the user sees of an item: the texts of its parts that are not hidden.
function shownTexts(item) {
  const texts = {};
  for (const name of ["dm-front", "dm-reading", "dm-back", "dm-example"]) {
    const part = item.find(name);
    if (!part.hidden) texts[name] = part.textContent;
  }
  return texts;
}

describe("overlay items between cards", () => {
  test("a card after one that went shows its own texts alone, in the same element", () => {
    const cases = [
      { first: FULL, next: BARE, shown: { "dm-front": "dog" }, parts: ["word"] },
      {
        first: BARE,
        next: FULL,
        shown: { "dm-front": "猫", "dm-reading": "ねこ", "dm-back": "cat", "dm-example": "猫がいる。" },
        parts: ["word", "back", "example"],
      },
      {
        first: FULL,
        next: { front: "犬", back: "dog" },
        shown: { "dm-front": "犬", "dm-back": "dog" },
        parts: ["word", "back"],
      },
    ];
    for (const { first, next, shown, parts } of cases) {
      const { stage, view } = makeView();
      const gone = view.buildItem(LOOK, first);
      view.fly(gone, FLIGHT);
      view.removeItem(gone);
      const item = view.buildItem({ style: "outline", color: "#f00", noDot: true }, next);
      assert.equal(item, gone);
      assert.equal(stage.children.length, 1);
      assert.deepEqual(shownTexts(item), shown);
      assert.equal(item.className, "dm outline no-dot" + (next.example ? " has-example" : ""));
      assert.equal(item.find("dm-back").lang, undefined);
      assert.deepEqual(Object.keys(view.measure(item).parts), parts);
    }
  });

  test("items in flight together have elements of their own", () => {
    const { stage, view } = makeView();
    const first = view.buildItem(LOOK, FULL);
    const second = view.buildItem(LOOK, BARE);
    assert.notEqual(first, second);
    assert.equal(stage.children.length, 2);
    assert.equal(first.find("dm-front").textContent, "猫");
  });

  test("a kept item's animations start over with the new card's timing", () => {
    const { view } = makeView();
    const item = view.buildItem(LOOK, FULL);
    const movement = view.fly(item, FLIGHT);
    const reveal = view.reveal(item, "back", 5000);
    const markers = [view.marker(item, 100), view.marker(item, 200)];
    movement.currentTime = 4000;
    movement.cancel();
    reveal.cancel();
    view.removeItem(item);
    assert.ok(item.classList.contains("is-idle"));

    assert.equal(view.buildItem(LOOK, FULL), item);
    assert.ok(!item.classList.contains("is-idle"));
    const again = view.fly(item, { from: 900, to: -50, top: 80, duration: 3000 });
    assert.equal(again, movement);
    assert.deepEqual(
      [again.currentTime, again.playState, again.timing.duration],
      [0, "running", 3000],
    );
    assert.deepEqual(again.keyframes, [
      { transform: "translate3d(900px, 80px, 0)" },
      { transform: "translate3d(-50px, 80px, 0)" },
    ]);
    assert.equal(view.reveal(item, "back", 3000), reveal);
    assert.equal(reveal.playState, "running");
    // Each part report still gets a timer of its own, one more than last time included.
    const timers = [view.marker(item, 10), view.marker(item, 20), view.marker(item, 30)];
    assert.deepEqual(timers.slice(0, 2), markers);
    assert.equal(new Set(timers).size, 3);
    assert.deepEqual(timers.map((timer) => timer.timing.duration), [10, 20, 30]);
  });
});
