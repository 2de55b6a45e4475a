// Two sample cards flying across a stage, drawn with the settings being edited.

import { DECK_COLORS } from "../../shared/defaults.js";
import { cutText } from "../../shared/quiz.js";
import { releaseAnimation } from "../shared/animations.js";
import { h, clear } from "./dom.js";

const SAMPLES = [
  { front: "見透かす", reading: "みすかす", back: "看透，看穿", example: "相手の考えを見透かす。／看穿对方的想法。", lang: "ja-JP", color: 0, phase: 0.28 },
  { front: "机会成本", reading: "", back: "为了得到某样东西而放弃的其他选择里，价值最高的那一个", example: "", lang: "zh-CN", color: 1, phase: 0.66 },
];
const REVEAL = [
  { opacity: 0, offset: 0 },
  { opacity: 0, offset: 0.34 },
  { opacity: 1, offset: 0.42 },
  { opacity: 1, offset: 1 },
];

function colorOf(s, i) {
  if (s.colorMode === "white") return null;
  if (s.colorMode === "random") return DECK_COLORS[(i * 3 + 4) % 8];
  return DECK_COLORS[SAMPLES[i].color];
}

export function createPreview() {
  const stage = h("div", { class: "preview-stage", "aria-hidden": "true" });
  let animations = [];

  const stop = () => {
    for (const a of animations) releaseAnimation(a);
    animations = [];
    clear(stage);
  };

  const build = (s) => {
    stop();
    setLook(s);
    const width = stage.clientWidth;
    let top = 14;
    SAMPLES.forEach((sample, i) => {
      const color = colorOf(s, i);
      const back = s.content === "front" ? "" : cutText(sample.back, s.maxChars);
      const revealed = [];
      const main = h(
        "div",
        { class: "dm-main" },
        h("span", { class: "dm-dot" }),
        h("span", { class: "dm-front", lang: sample.lang }, sample.front),
        s.showReading && sample.reading ? h("span", { class: "dm-reading", lang: sample.lang }, sample.reading) : null,
      );
      const card = h(
        "div",
        {
          class: "dm " + s.style + (color ? "" : " no-dot"),
          style: { "--c": color || "#ffffff", top: top + "px" },
        },
        main,
      );
      if (back) {
        const b = h("span", { class: "dm-back" }, back);
        main.append(b);
        revealed.push(b);
      }
      if (s.showExample && sample.example) {
        const e = h("div", { class: "dm-example", lang: sample.lang }, sample.example);
        card.append(e);
        card.classList.add("has-example");
        revealed.push(e);
      }
      stage.append(card);
      const cardWidth = card.offsetWidth;
      top += card.offsetHeight + Math.round(s.fontSize * 0.45);
      const duration = ((width + cardWidth) / s.speed) * 1000;
      const timing = { duration, iterations: Infinity, delay: -duration * sample.phase };
      animations.push(
        card.animate([{ transform: "translateX(" + width + "px)" }, { transform: "translateX(" + -cardWidth + "px)" }], timing),
      );
      if (s.content === "reveal") for (const el of revealed) animations.push(el.animate(REVEAL, timing));
    });
    stage.style.height = Math.min(340, top - Math.round(s.fontSize * 0.45) + 14) + "px";
  };

  const setLook = (s) => {
    stage.style.setProperty("--dm-size", s.fontSize + "px");
    stage.style.setProperty("--dm-opacity", String(s.opacity));
  };

  return { stage, build, setLook, stop };
}
