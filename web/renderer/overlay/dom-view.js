// The overlay's DOM: builds item elements (card texts always as text, never as markup),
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

export function createDomView({ document, stage, fillReading }) {
  const partElements = new WeakMap();
  let notice = null;

  function textElement(tag, className, text, lang) {
    const element = document.createElement(tag);
    element.className = className;
    element.textContent = text;
    if (lang !== undefined) element.lang = lang;
    return element;
  }

  function buildItem(look, content) {
    const item = document.createElement("div");
    item.className = "dm " + look.style;
    item.classList.toggle("no-dot", look.noDot);
    item.style.setProperty("--c", look.color);
    const main = document.createElement("div");
    main.className = "dm-main";
    const dot = document.createElement("span");
    dot.className = "dm-dot";
    const front = textElement("span", "dm-front", content.front, content.lang);
    main.append(dot, front);
    const parts = { word: front };
    if (content.reading) {
      const reading = textElement("span", "dm-reading", "", content.lang);
      fillReading(reading, content.reading, content.accent);
      main.append(reading);
    }
    if (content.back) {
      parts.back = textElement("span", "dm-back", content.back);
      main.append(parts.back);
    }
    item.append(main);
    if (content.example) {
      parts.example = textElement("div", "dm-example", content.example, content.lang);
      item.classList.add("has-example");
      item.append(parts.example);
    }
    partElements.set(item, parts);
    stage.append(item);
    return item;
  }

  function measure(item) {
    const box = item.getBoundingClientRect();
    const parts = {};
    for (const [name, element] of Object.entries(partElements.get(item))) {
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
    fly: (item, { from, to, top, duration }) =>
      item.animate([{ transform: translate(from, top) }, { transform: translate(to, top) }], {
        duration,
        easing: "linear",
        fill: "both",
      }),
    reveal: (item, part, duration) =>
      partElements.get(item)[part].animate(REVEAL_KEYFRAMES, { duration, fill: "both" }),
    marker: (item, duration) => item.animate(null, { duration }),
    removeItem: (item) => item.remove(),
    showNotice,
    hideNotice() {
      if (notice) notice.classList.remove("is-on");
    },
  };
}
