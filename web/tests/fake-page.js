// Just enough of a page for the scripts that scroll text with animations, driven by the test:
// the document, its elements and the animation clock.

import { mock } from "node:test";

// Animations whose time is driven by the test: tick(ms) moves every running one on and fires
// onfinish for those that reach their end. As in a browser, a pause lands only at the next
// frame, which here comes at the end of the tick; until then the animation moves on and its
// ready promise waits. Every animation ever made stays in `made`, to see which ones the band
// still ties to the document's timeline.
export const animations = new Set();
export const made = [];
const DOCUMENT_TIMELINE = { name: "document timeline" };
export class FakeAnimation {
  constructor(duration) {
    Object.assign(this, { duration, time: 0, running: true, pausing: null, onfinish: null });
    this.timeline = DOCUMENT_TIMELINE;
    this.cancelled = false;
    this.ready = Promise.resolve(this);
    animations.add(this);
    made.push(this);
  }
  get currentTime() {
    return this.time;
  }
  set currentTime(value) {
    this.time = value;
  }
  pause() {
    if (!this.running || this.pausing) return;
    let land;
    this.ready = new Promise((resolve) => (land = resolve));
    this.pausing = (stop) => {
      this.running = !stop;
      this.pausing = null;
      land(this);
    };
  }
  // Played again before the pause landed: it never stopped, and its ready promise settles.
  play() {
    if (this.pausing) this.pausing(false);
    this.running = true;
  }
  cancel() {
    this.cancelled = true;
    animations.delete(this);
  }
}
export function tick(ms) {
  mock.timers.tick(ms);
  for (const animation of [...animations]) {
    if (!animation.running) continue;
    animation.time += ms;
    if (animation.time >= animation.duration) {
      animations.delete(animation);
      if (animation.onfinish) animation.onfinish({});
    }
  }
  for (const animation of animations) if (animation.pausing) animation.pausing(true);
}
// The band reports a hold once its pauses have landed, a few promise turns later.
export const settle = () => new Promise((resolve) => setImmediate(resolve));

// Every book segment (a "book-item") is 100 px wide, any other element 1000 by 80.
export class FakeElement {
  constructor(doc, tag) {
    Object.assign(this, { ownerDocument: doc, tag, children: [], parent: null, hidden: false });
    this.className = "";
    this.dataset = {};
    this.text = "";
    this.style = { setProperty() {} };
    const names = new Set();
    this.classList = {
      add: (n) => names.add(n),
      remove: (n) => names.delete(n),
      toggle: (n, on) => (on ? names.add(n) : names.delete(n)),
      contains: (n) => names.has(n) || this.className.split(" ").includes(n),
    };
  }
  set textContent(value) {
    this.children = [];
    this.text = value;
  }
  get textContent() {
    return this.text + this.children.map((c) => c.textContent).join("");
  }
  append(...nodes) {
    for (const node of nodes) {
      node.parent = this;
      this.children.push(node);
    }
  }
  replaceChildren() {
    this.children = [];
  }
  setAttribute() {}
  remove() {
    if (this.parent) this.parent.children = this.parent.children.filter((c) => c !== this);
  }
  get offsetWidth() {
    return 1000;
  }
  get clientWidth() {
    return 1000;
  }
  getBoundingClientRect() {
    if (this.className.startsWith("book-item")) return { left: 0, right: 100, top: 700, bottom: 780, width: 100 };
    return { left: 0, right: 1000, top: 700, bottom: 780, width: 1000 };
  }
  animate(frames, options) {
    return new FakeAnimation(options.duration);
  }
}
export function fakeDocument() {
  const doc = {
    createElement: (tag) => new FakeElement(doc, tag),
    createTextNode: (text) => ({ textContent: text }),
    addEventListener() {},
  };
  return doc;
}

