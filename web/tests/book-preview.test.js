import { test } from "node:test";
import assert from "node:assert/strict";

import { PREVIEW_SAMPLES, previewTexts, sampleFamily, segmentTiming } from "../renderer/manager/book-preview.js";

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
