// The reading band in miniature on the book page's settings tab: a few sentences of the book
// scroll by as the band would show them with the settings being edited. It builds its few
// elements itself, so its rules load in node without the page's element kit.

import { paragraphSegments } from "../../shared/book-text.js";
import { releaseAnimation } from "../shared/animations.js";
import { applyBookStyle, bookSpeed, buildBookItem } from "../shared/book-item.js";
import { PartedText } from "../shared/text-pieces.js";

export const PREVIEW_SAMPLES = Object.freeze({
  zh: ["这是阅读带的样子。", "速度、字号、字距都可以在下面调，", "调到自己看着最舒服为止。"],
  ja: ["これは読書バンドのプレビューです。", "速さや文字の大きさは下で調整できます。"],
  en: ["This is what the reading band looks like.", "Tune the speed, size and spacing below", "until it feels comfortable to read."],
});

const PREVIEW_PARAS = 6;
const PREVIEW_SEGMENTS = 12;
const MIN_SPEED = 10;
const NEXT_GAP_EM = 1.6;
const FIRST_AT = 0.3;

export function sampleFamily(lang) {
  const code = String(lang || "").toLowerCase();
  if (code.startsWith("ja")) return "ja";
  if (code.startsWith("zh") || code.startsWith("ko")) return "zh";
  return "en";
}

// The texts the preview loops: a few paragraphs around the one being read, cut as the band cuts
// them; the samples of the language until the chapter is known (or when it has no body text).
// The cut stops at the last segment shown, so a paragraph of millions of characters costs the
// stretch those segments come from, read in the parts the paragraph came in.
export function previewTexts(chapter, para, chunk, lang) {
  if (chapter && Array.isArray(chapter.paras)) {
    const heads = new Set(chapter.heads || []);
    const start = Math.min(Math.max(0, para || 0), Math.max(0, chapter.paras.length - 3));
    const end = Math.min(chapter.paras.length, start + PREVIEW_PARAS);
    const texts = [];
    for (let i = start; i < end && texts.length < PREVIEW_SEGMENTS; i += 1) {
      if (heads.has(i)) continue;
      const text = chapter.paras[i];
      for (const segment of paragraphSegments(text instanceof PartedText ? text.parts : String(text), chunk, lang)) {
        texts.push(segment);
        if (texts.length === PREVIEW_SEGMENTS) break;
      }
    }
    if (texts.length > 0) return texts;
  }
  return PREVIEW_SAMPLES[sampleFamily(lang)];
}

// Milliseconds a segment of this width takes to cross the track, and after which the next one
// follows it in.
export function segmentTiming(trackWidth, width, settings) {
  const speed = Math.max(MIN_SPEED, bookSpeed(settings));
  return {
    duration: ((trackWidth + width) / speed) * 1000,
    next: ((width + settings.bookFontSize * NEXT_GAP_EM) / speed) * 1000,
  };
}

export function createBookPreview() {
  const track = document.createElement("div");
  track.className = "book-track";
  const band = document.createElement("div");
  band.className = "book is-on band-preview";
  band.setAttribute("aria-hidden", "true");
  band.append(track);
  let animations = [];
  let texts = [];
  let lang = "";
  let settings = null;
  let running = 0;

  const stop = () => {
    for (const a of animations) releaseAnimation(a);
    animations = [];
    track.textContent = "";
  };

  // Each segment is followed by the next through a marker animation, so the whole loop runs on
  // the page's animation clock and stops with it.
  const launch = (index, startAt) => {
    const alt = settings.bookAlternate === true && running % 2 === 1;
    running += 1;
    const el = buildBookItem({ text: texts[index], lang }, settings, { alt });
    track.append(el);
    const trackWidth = track.clientWidth;
    const width = el.getBoundingClientRect().width;
    const { duration, next } = segmentTiming(trackWidth, width, settings);
    const scroll = el.animate(
      [{ transform: "translateX(" + trackWidth + "px)" }, { transform: "translateX(" + -width + "px)" }],
      { duration, easing: "linear", fill: "forwards" },
    );
    const skipped = duration * startAt;
    scroll.currentTime = skipped;
    const marker = el.animate([], { duration: Math.max(1, next - skipped) });
    animations.push(scroll, marker);
    marker.onfinish = () => {
      animations = animations.filter((a) => a !== marker);
      releaseAnimation(marker);
      launch((index + 1) % texts.length, 0);
    };
    scroll.onfinish = () => {
      animations = animations.filter((a) => a !== scroll);
      releaseAnimation(scroll);
      el.remove();
    };
  };

  return {
    band,
    restart(nextTexts, nextLang, nextSettings) {
      stop();
      texts = nextTexts;
      lang = nextLang;
      settings = nextSettings;
      running = 0;
      applyBookStyle(band, settings);
      if (texts.length > 0) launch(0, FIRST_AT);
    },
    stop,
  };
}
