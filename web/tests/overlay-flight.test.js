import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { flightOf, flightSpeed, itemX, partReports, rectOf } from "../renderer/overlay/flight.js";
import { clip, colorFor, itemContent } from "../renderer/overlay/item-text.js";

describe("flight", () => {
  const item = { ...flightOf(1000, 200, 100), top: 40, width: 200, height: 30 };

  test("an item crosses stage width plus its own width at its speed", () => {
    assert.deepEqual(flightOf(1000, 200, 100), { startX: 1000, travel: 1200, duration: 12000 });
    assert.equal(flightSpeed(70, 0), 63);
    assert.ok(Math.abs(flightSpeed(70, 0.999999) - 77) < 1e-4);
  });

  test("the position follows the movement's time and holds its end", () => {
    const cases = [
      [0, 1000],
      [null, 1000],
      [6000, 400],
      [12000, -200],
      [20000, -200],
    ];
    for (const [elapsed, x] of cases) assert.equal(itemX(item, elapsed), x, `at ${elapsed}`);
    assert.deepEqual(rectOf(item, 6000), { left: 400, top: 40, right: 600, bottom: 70 });
  });

  test("parts are reported once fully in, wide parts once 90 % of the stage is covered", () => {
    const parts = {
      word: { left: 20, width: 100 },
      back: { left: 130, width: 2000 },
      example: { left: 20, width: 50 },
    };
    const reports = partReports(parts, { stageWidth: 1000, speed: 100, duration: 30000 });
    assert.deepEqual(reports, [
      { part: "word", at: 1200 },
      { part: "back", at: 10300 },
      { part: "example", at: 700 },
    ]);
  });

  test("with reveal, back and example are not reported before 42 % of the flight", () => {
    const parts = { word: { left: 20, width: 100 }, back: { left: 130, width: 50 } };
    const timing = { stageWidth: 1000, speed: 100, duration: 12000, reveal: true };
    assert.deepEqual(partReports(parts, timing), [
      { part: "word", at: 1200 },
      { part: "back", at: 0.42 * 12000 },
    ]);
  });

  test("a report time is at least 1 ms and absent parts are skipped", () => {
    const parts = { word: { left: 0, width: 0 } };
    assert.deepEqual(partReports(parts, { stageWidth: 1000, speed: 100, duration: 10 }), [
      { part: "word", at: 1 },
    ]);
  });
});

describe("item texts", () => {
  test("caps count code points and end with an ellipsis", () => {
    const long = "a".repeat(81);
    assert.equal(clip(long, 80), "a".repeat(79) + "…");
    assert.equal(clip("a".repeat(80), 80), "a".repeat(80));
    const astral = "𠮷".repeat(81);
    assert.equal(clip(astral, 80), "𠮷".repeat(79) + "…");
    assert.equal(clip("😀".repeat(40), 40), "😀".repeat(40));
  });

  test("white space folds to single blanks and is trimmed", () => {
    assert.equal(clip("  run \n\t away  ", 80), "run away");
    assert.equal(clip(undefined, 80), "");
    assert.equal(clip(12, 80), "");
  });

  test("colours", () => {
    const palette = ["#111111", "#222222", "#333333"];
    const cases = [
      ["deck", "#A0b1C2", "#A0b1C2"],
      ["deck", "#abc", "#ffffff"],
      ["deck", "red", "#ffffff"],
      ["deck", "#abcdef0", "#ffffff"],
      ["white", "#a0b1c2", "#ffffff"],
      ["random", "#a0b1c2", "#222222"],
    ];
    for (const [mode, color, expected] of cases) {
      assert.equal(colorFor(mode, color, palette, () => 0.5), expected, `${mode} ${color}`);
    }
    assert.equal(colorFor("random", "", palette, () => 0.99999), "#333333");
  });

  test("which parts an item shows follows the settings", () => {
    const card = {
      front: "橋",
      reading: "はし",
      accent: "2",
      back: "bridge over a river",
      example: "  橋を渡る ",
      lang: "ja-JP",
    };
    const all = { showReading: true, showExample: true, content: "both", maxChars: 10 };
    assert.deepEqual(itemContent(card, all), {
      front: "橋",
      reading: "はし",
      accent: "2",
      back: "bridge ov…",
      example: "橋を渡る",
      lang: "ja-JP",
    });
    const bare = { showReading: false, showExample: false, content: "front", maxChars: 60 };
    const shown = itemContent({ ...card, lang: null }, bare);
    assert.deepEqual(
      [shown.reading, shown.back, shown.example, shown.lang],
      [null, null, null, ""],
    );
    const blankBack = itemContent({ front: "x", back: "   " }, all);
    assert.equal(blankBack.back, null);
  });
});
