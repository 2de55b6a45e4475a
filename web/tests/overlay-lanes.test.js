import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  coveredLanes,
  freeStarts,
  itemTop,
  laneIsFree,
  laneSpan,
  layoutLanes,
  pickLanes,
  reoccupyLanes,
} from "../renderer/overlay/lanes.js";

describe("lane layout", () => {
  const cases = [
    // [stage height, font size, style, region, lane height, lane count, first lane top]
    [1000, 24, "pill", "full", 53, 18, 23],
    [1000, 24, "outline", "full", 41, 23, 10 + (980 - 23 * 41) / 2],
    [1000, 24, "pill", "top-quarter", 53, 4, 10 + (240 - 212) / 2],
    [1000, 24, "pill", "top-half", 53, 9, 10 + (490 - 477) / 2],
    [1000, 24, "pill", "bottom-half", 53, 9, 500 + (490 - 477) / 2],
    [1000, 24, "pill", "bottom-quarter", 53, 4, 750 + (240 - 212) / 2],
    [40, 72, "pill", "full", 158, 1, 10],
  ];
  for (const [height, fontSize, style, region, laneHeight, count, firstTop] of cases) {
    test(`${height} px, ${fontSize} ${style}, ${region}`, () => {
      const layout = layoutLanes(height, { fontSize, style, region });
      assert.equal(layout.laneHeight, laneHeight);
      assert.equal(layout.lanes.length, count);
      assert.equal(layout.lanes[0].top, firstTop);
      assert.equal(layout.lanes[1]?.top ?? firstTop + laneHeight, firstTop + laneHeight);
      assert.ok(layout.lanes.every((lane) => lane.tail === null));
    });
  }

  test("the slack of a full display is split above and below", () => {
    const { lanes, laneHeight } = layoutLanes(1000, { fontSize: 24, style: "pill", region: "full" });
    assert.equal(lanes[0].top - 10, 13);
    assert.equal(990 - (lanes.at(-1).top + laneHeight), 13);
  });
});

describe("items spanning lanes", () => {
  test("a two-line item takes two lanes and is centred across them", () => {
    assert.equal(laneSpan(80, 53, 18), 2);
    assert.equal(itemTop(100, 2, 53, 80), 113);
    assert.equal(laneSpan(30, 53, 18), 1);
    assert.equal(laneSpan(500, 53, 3), 3);
  });

  test("covered lanes are those overlapping the item's box", () => {
    const lanes = [0, 50, 100, 150].map((top) => ({ top, tail: null }));
    assert.deepEqual(coveredLanes(lanes, 50, 60, 60), [1, 2]);
    assert.deepEqual(coveredLanes(lanes, 50, 50, 50), [1]);
  });

  test("after a relayout the rightmost covering item becomes each lane's tail", () => {
    const lanes = [0, 50, 100].map((top) => ({ top, tail: null }));
    const far = { name: "far", top: 0, height: 80, right: 900 };
    const near = { name: "near", top: 60, height: 30, right: 400 };
    const last = { name: "last", top: 55, height: 30, right: 950 };
    reoccupyLanes(lanes, 50, [far, near, last], (item) => item.right);
    assert.deepEqual(
      lanes.map((lane) => lane.tail?.name ?? null),
      ["far", "last", null],
    );
    assert.deepEqual(far.lanes, [0, 1]);
    assert.deepEqual(near.lanes, [1]);
  });
});

describe("free lanes", () => {
  const base = { stageWidth: 1000, minGap: 48, band: null };
  const lane = (tail) => ({ top: 100, tail });
  const cases = [
    ["empty lane", lane(null), 70, true],
    ["tail still entering (gap below the minimum)", lane({ right: 980, speed: 70 }), 70, false],
    ["slower item behind a tail, gap just enough", lane({ right: 952, speed: 70 }), 60, true],
    ["equal speed needs only the gap", lane({ right: 900, speed: 70 }), 70, true],
    // gap 500: catching up to the minimum gap takes 452 / 10 = 45.2 s; the tail leaves in
    // 500 / 70 = 7.1 s.
    ["faster item that cannot reach the tail", lane({ right: 500, speed: 70 }), 80, true],
    // gap 100: 52 / 10 = 5.2 s to catch up, but the tail needs 900 / 70 = 12.9 s to leave.
    ["faster item that would reach the tail", lane({ right: 900, speed: 70 }), 80, false],
    ["tail already gone off the left edge", lane({ right: -20, speed: 70 }), 400, true],
  ];
  for (const [name, candidate, speed, free] of cases) {
    test(name, () => {
      assert.equal(laneIsFree(candidate, 53, { ...base, speed }), free);
    });
  }

  test("lanes overlapping the reading band are taken", () => {
    const band = { top: 140, bottom: 200 };
    const cases = [
      [87, true],
      [88, false],
      [150, false],
      [199, false],
      [200, true],
    ];
    for (const [top, free] of cases) {
      assert.equal(laneIsFree({ top, tail: null }, 53, { ...base, speed: 70, band }), free, top);
    }
  });

  test("a span needs that many adjacent free lanes, chosen uniformly", () => {
    const busy = { right: 990, speed: 70 };
    const lanes = [null, null, busy, null, null, null].map((tail, i) => ({ top: i * 53, tail }));
    const conditions = { ...base, speed: 70 };
    assert.deepEqual(freeStarts(lanes, 53, 2, conditions), [0, 3, 4]);
    assert.equal(pickLanes(lanes, 53, 2, conditions, () => 0), 0);
    assert.equal(pickLanes(lanes, 53, 2, conditions, () => 0.5), 3);
    assert.equal(pickLanes(lanes, 53, 2, conditions, () => 0.9999), 4);
    assert.equal(pickLanes(lanes, 53, 4, conditions, () => 0), -1);
  });
});
