import { afterEach, beforeEach, describe, mock, test } from "node:test";
import assert from "node:assert/strict";

import {
  createBookPreview,
  PREVIEW_SAMPLES,
  previewTexts,
  sampleFamily,
  segmentTiming,
} from "../renderer/manager/book-preview.js";
import { animations, fakeDocument, made, tick } from "./fake-page.js";

test("the samples follow the language family until the chapter is known", () => {
  const cases = [
    ["ja-JP", "ja"],
    ["ja", "ja"],
    ["zh-TW", "zh"],
    ["ko-KR", "zh"],
    ["en-GB", "en"],
    ["fr-FR", "en"],
    ["", "en"],
    [undefined, "en"],
  ];
  for (const [lang, family] of cases) {
    assert.equal(sampleFamily(lang), family, String(lang));
    assert.deepEqual(previewTexts(null, 0, 32, lang), PREVIEW_SAMPLES[family]);
  }
});

test("the preview takes six paragraphs from the one being read, without headings", () => {
  const paras = Array.from({ length: 10 }, (_, i) => `Para ${i}.`);
  const chapter = { paras, heads: [0, 4] };
  const cases = [
    [0, ["Para 1.", "Para 2.", "Para 3.", "Para 5."]],
    [2, ["Para 2.", "Para 3.", "Para 5.", "Para 6.", "Para 7."]],
    // Near the end the window starts three paragraphs before the last.
    [9, ["Para 7.", "Para 8.", "Para 9."]],
  ];
  for (const [para, texts] of cases) assert.deepEqual(previewTexts(chapter, para, 32, "en-US"), texts, `para ${para}`);
});

test("at most twelve segments loop, and a chapter of headings only falls back to the samples", () => {
  const long = Array.from({ length: 10 }, (_, i) => `Sentence number ${i} goes on for quite a while here.`).join(" ");
  const texts = previewTexts({ paras: [long, long], heads: [] }, 0, 12, "en-US");
  assert.equal(texts.length, 12);
  assert.deepEqual(previewTexts({ paras: ["Title"], heads: [0] }, 0, 32, "ja-JP"), PREVIEW_SAMPLES.ja);
  assert.deepEqual(previewTexts({ paras: [], heads: [] }, 0, 32, "zh-CN"), PREVIEW_SAMPLES.zh);
});

test("a segment crosses the track at the band's speed and the next follows one gap behind", () => {
  const settings = { bookRate: 300, bookFontSize: 20, bookSpacing: 0 };
  // 300 characters a minute of 20 px each: 100 px a second.
  assert.deepEqual(segmentTiming(800, 200, settings), { duration: 10000, next: 2320 });
  // A crawl is held at ten pixels a second.
  const slow = { bookRate: 1, bookFontSize: 10, bookSpacing: 0 };
  assert.deepEqual(segmentTiming(90, 10, slow), { duration: 10000, next: 2600 });
});

// Every animation the preview is done with lets go of its timeline, or the manager's process
// keeps each segment that ever scrolled by, and a settings drag restarts the preview many times.
describe("the running preview", () => {
  const SETTINGS = { bookRate: 300, bookFontSize: 20, bookSpacing: 0, bookTheme: "dark", bookFont: "system" };
  let preview;
  beforeEach(() => {
    mock.timers.enable({ apis: ["setTimeout"] });
    animations.clear();
    made.length = 0;
    globalThis.document = fakeDocument();
    preview = createBookPreview();
  });
  afterEach(() => {
    mock.timers.reset();
    delete globalThis.document;
  });
  const released = (animation) => animation.cancelled && animation.timeline === null && animation.onfinish === null;

  const endings = [
    { name: "scrolled off and followed by the next", go: () => tick(60000), live: 2 },
    { name: "running when the settings change", go: () => preview.restart(["Two."], "en-US", SETTINGS), live: 2 },
    { name: "running when the preview stops", go: () => preview.stop(), live: 0 },
  ];
  for (const { name, go, live } of endings) {
    test(`a segment ${name} lets go of its animations`, () => {
      preview.restart(["One.", "Two."], "en-US", SETTINGS);
      const first = made.slice();
      assert.equal(first.length, 2);
      go();
      assert.deepEqual(first.filter((a) => !released(a)), []);
      assert.equal(made.filter((a) => !released(a)).length, live);
    });
  }
});
