import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { dotColor, familiarTitle, metaText } from "../renderer/card/card-view.js";

describe("card window texts", () => {
  test("the meta line counts this showing and marks returning cards", () => {
    const cases = [
      [{ deck: "英语", seen: 0, returning: false }, "英语 · 第 1 次出现"],
      [{ deck: "英语", seen: 4, returning: true }, "英语 · 第 5 次出现 · 返生"],
      [{ deck: "英语", seen: "2", returning: "true" }, "英语 · 第 3 次出现"],
      [{ deck: "D", seen: "many" }, "D · 第 1 次出现"],
      [{ deck: 7, seen: null }, " · 第 1 次出现"],
      [{}, " · 第 1 次出现"],
    ];
    for (const [card, expected] of cases) assert.equal(metaText(card), expected, JSON.stringify(card));
  });

  test("the dot takes the deck colour only when it is # and six hex digits", () => {
    const cases = [
      ["#34d399", "#34d399"],
      ["#ABCDEF", "#ABCDEF"],
      ["#abc", "#ffffff"],
      ["red", "#ffffff"],
      ["#34d399; background: url(x)", "#ffffff"],
      [null, "#ffffff"],
    ];
    for (const [color, expected] of cases) assert.equal(dotColor(color), expected, String(color));
  });

  test("the familiar button explains what a mark does", () => {
    assert.match(familiarTitle({ returning: true }), /^还认识/);
    assert.match(familiarTitle({ returning: false }), /^眼熟了/);
    assert.match(familiarTitle({ returning: 1 }), /^眼熟了/);
  });
});
