import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { cardZone, contains, hitTest, pointOf, widen } from "../renderer/overlay/hover.js";

describe("hit tests", () => {
  const rect = { left: 100, top: 50, right: 300, bottom: 80 };

  test("bounds are inclusive, items are padded by 6 px", () => {
    const padded = widen(rect, 6);
    for (const point of [
      { x: 94, y: 44 },
      { x: 306, y: 86 },
      { x: 200, y: 65 },
    ]) {
      assert.ok(contains(padded, point), JSON.stringify(point));
    }
    for (const point of [
      { x: 93.9, y: 60 },
      { x: 200, y: 86.5 },
    ]) {
      assert.ok(!contains(padded, point), JSON.stringify(point));
    }
  });

  test("the first item in arrival order wins", () => {
    const items = [
      { name: "a", rect: { left: 0, top: 0, right: 50, bottom: 20 } },
      { name: "b", rect },
      { name: "c", rect: { left: 150, top: 60, right: 400, bottom: 90 } },
    ];
    const hit = (x, y) => hitTest(items, { x, y }, (item) => item.rect)?.name ?? null;
    assert.equal(hit(200, 70), "b");
    assert.equal(hit(350, 88), "c");
    assert.equal(hit(500, 500), null);
  });

  test("the card zone bridges the gap between item and card", () => {
    const below = { left: 120, top: 100, right: 420, bottom: 300 };
    assert.deepEqual(cardZone(rect, below), { left: 114, top: 74, right: 426, bottom: 306 });
    const above = { left: 120, top: -200, right: 420, bottom: 40 };
    assert.deepEqual(cardZone(rect, above), { left: 114, top: -206, right: 426, bottom: 56 });
  });

  test("cursor messages", () => {
    assert.deepEqual(pointOf({ x: 3, y: 4 }), { x: 3, y: 4 });
    assert.equal(pointOf(null), null);
    assert.equal(pointOf({ x: null, y: 4 }), null);
  });
});
