// The overlay's DOM: fills item elements (card texts always as text, never as markup),
// measures them, runs their compositor animations, and keeps the one notice element.

import { REVEAL_KEYFRAMES } from "./flight.js";

const STYLES = ["pill", "outline"];

function translate(x, y) {
  return `translate3d(${x}px, ${y}px, 0)`;
}

function relativeBox(part, itemBox) {
  const box = part.getBoundingClientRect();
  return { left: box.left - itemBox.left, width: box.width };
}

// An item's element, its parts and its animations outlive the card it shows: once a card is
// gone they wait hidden for the next one. WebKit's web process keeps memory behind for every
// element and animation that flies and goes, which over a day of cards added up to tens of
// megabytes an hour; texts and timings changed on kept ones leave nothing behind.
function createItemPool(document) {
  const idle = [];

  function newEntry() {
    const element = (tag, className) => {
      const made = document.createElement(tag);
      made.className = className;
      return made;
    };
    const item = element("div", "dm");
    const main = element("div", "dm-main");
    const parts = {
      word: element("span", "dm-front"),
      reading: element("span", "dm-reading"),
      back: element("span", "dm-back"),
      example: element("div", "dm-example"),
    };
    main.append(element("span", "dm-dot"), parts.word, parts.reading, parts.back);
    item.append(main, parts.example);
    return { item, parts, movement: null, timers: [], timersUsed: 0, reveals: {} };
  }

  // An animation of the entry's, made once and started over with new timing on each use.
  function restart(animation, keyframes, timing) {
    if (keyframes) animation.effect.setKeyframes(keyframes);
    animation.effect.updateTiming(timing);
    animation.currentTime = 0;
    animation.play();
    return animation;
  }

  return {
    take: () => idle.pop() ?? newEntry(),
    give(entry) {
      entry.item.classList.add("is-idle");
      idle.push(entry);
    },
    restart,
  };
}

export function createDomView({ document, stage, fillReading }) {
  const pool = createItemPool(document);
  const entries = new WeakMap();
  let notice = null;

  function setText(element, text, lang) {
    element.hidden = !text;
    element.textContent = text || "";
    if (lang === undefined) element.removeAttribute("lang");
    else element.lang = lang;
  }

  function buildItem(look, content) {
    const entry = pool.take();
    const { item, parts } = entry;
    item.className = "dm " + look.style;
    item.classList.toggle("no-dot", look.noDot);
    item.classList.toggle("has-example", Boolean(content.example));
    item.style.setProperty("--c", look.color);
    setText(parts.word, content.front, content.lang);
    setText(parts.reading, "", content.lang);
    if (content.reading) {
      parts.reading.hidden = false;
      fillReading(parts.reading, content.reading, content.accent);
    }
    setText(parts.back, content.back);
    setText(parts.example, content.example, content.lang);
    entry.timersUsed = 0;
    entries.set(item, entry);
    if (!item.isConnected) stage.append(item);
    return item;
  }

  function shownParts(item) {
    const { parts } = entries.get(item);
    return Object.entries({ word: parts.word, back: parts.back, example: parts.example }).filter(
      ([, element]) => !element.hidden,
    );
  }

  function measure(item) {
    const box = item.getBoundingClientRect();
    const parts = {};
    for (const [name, element] of shownParts(item)) {
      parts[name] = relativeBox(element, box);
    }
    return { width: box.width, height: box.height, parts };
  }

  function showNotice(text) {
    if (!notice) {
      notice = document.createElement("div");
      notice.className = "notice";
      document.body.append(notice);
    }
    notice.textContent = text;
    notice.classList.add("is-on");
  }

  return {
    stageSize: () => ({ width: stage.clientWidth, height: stage.clientHeight }),
    setLook(settings) {
      const root = document.documentElement.style;
      root.setProperty("--dm-size", settings.fontSize + "px");
      root.setProperty("--dm-opacity", String(settings.opacity));
    },
    buildItem,
    measure,
    setStyle(item, style) {
      item.classList.remove(...STYLES);
      item.classList.add(style);
    },
    setClass: (item, name, on) => item.classList.toggle(name, on),
    fly(item, { from, to, top, duration }) {
      const entry = entries.get(item);
      const keyframes = [{ transform: translate(from, top) }, { transform: translate(to, top) }];
      const timing = { duration, easing: "linear", fill: "both" };
      entry.movement = entry.movement
        ? pool.restart(entry.movement, keyframes, timing)
        : item.animate(keyframes, timing);
      return entry.movement;
    },
    reveal(item, part, duration) {
      const entry = entries.get(item);
      const timing = { duration, fill: "both" };
      const kept = entry.reveals[part];
      entry.reveals[part] = kept
        ? pool.restart(kept, null, timing)
        : entry.parts[part].animate(REVEAL_KEYFRAMES, timing);
      return entry.reveals[part];
    },
    // Each part report of a card has a timer of its own: the first asked for reuses the first
    // kept, and so on.
    marker(item, duration) {
      const entry = entries.get(item);
      const kept = entry.timers[entry.timersUsed++];
      if (kept) return pool.restart(kept, null, { duration });
      const made = item.animate(null, { duration });
      entry.timers.push(made);
      return made;
    },
    removeItem: (item) => pool.give(entries.get(item)),
    showNotice,
    hideNotice() {
      if (notice) notice.classList.remove("is-on");
    },
  };
}
