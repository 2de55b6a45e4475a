import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import {
  P,
  REVIVE_DAYS,
  Scheduler,
  countStates,
  dueOf,
  emptyProgress,
  migrateEntry,
  reviveDelay,
  setCardState,
} from "../shared/scheduler.js";

const cases = JSON.parse(
  readFileSync(new URL("../../tests/cases/scheduler.json", import.meta.url), "utf8"),
);

const SPECIAL = { NaN: NaN, Infinity: Infinity, "-Infinity": -Infinity };
const num = (value) => (typeof value === "string" && value in SPECIAL ? SPECIAL[value] : value);
const entry = (values) => (values === null ? undefined : values.map(num));

// Cards of one deck, every card with the given record (none when the id has no record).
function deckOf(ids, records = {}) {
  const progress = emptyProgress();
  for (const [id, values] of Object.entries(records)) progress.cards[id] = entry(values);
  return { deck: { id: "d", name: "d", enabled: true, cards: ids.map((id) => ({ id })) }, progress };
}

test("revive delays by stage, including NaN, infinities and negative stages", () => {
  for (const row of cases.reviveDelay) {
    assert.equal(reviveDelay(num(row.stage)), row.days * cases.dayMs, `stage ${row.stage}`);
  }
  assert.ok(Object.isFrozen(REVIVE_DAYS));
});

test("due time of a record", () => {
  for (const row of cases.dueTime) assert.equal(dueOf(entry(row.entry)), row.due, row.what);
});

test("version-1 records migrate", () => {
  for (const row of cases.migrate.rows) {
    assert.deepEqual(migrateEntry(row.v1.map(num), cases.migrate.now), row.v2, row.what);
  }
});

test("a record is kept for any card id", () => {
  for (const row of cases.setState) {
    const progress = emptyProgress();
    assert.equal(setCardState(progress, row.id, row.state, row.now), true, row.what);
    assert.ok(Object.hasOwn(progress.cards, row.id), row.what);
    assert.deepEqual(progress.cards[row.id], row.entry, row.what);
    assert.deepEqual(Object.keys(JSON.parse(JSON.stringify(progress.cards))), [row.id], row.what);
    assert.equal(Object.getPrototypeOf(progress.cards), Object.prototype, row.what);
  }
});

// An over-full pool is cut to poolSize after sorting; drawing the last weighted candidate of a
// pool of k shows the k-th card of the pool order.
test("pool order decides which learning cards stay in an over-full pool", () => {
  for (const row of cases.poolOrder) {
    const ids = Object.keys(row.cards);
    for (let k = 1; k < ids.length; k += 1) {
      const { deck, progress } = deckOf(ids, row.cards);
      const scheduler = new Scheduler({ rng: () => 0.999999, now: () => 0 });
      const chosen = scheduler.pick([deck], progress, { revive: true, mode: "familiarize", poolSize: k });
      assert.equal(chosen.card.id, row.order[k - 1], `${row.what}: pool of ${k}`);
    }
  }
});

// In random mode every candidate is equally likely: the draw (i + 0.5) / m picks the i-th of m
// kept candidates, so the picks spell out the kept list.
test("recently shown cards are kept out of a pick", () => {
  for (const row of cases.withoutRecent) {
    const picked = row.kept.map((_, i) => {
      const { deck, progress } = deckOf(row.candidates);
      const scheduler = new Scheduler({ rng: () => (i + 0.5) / row.kept.length, now: () => 0 });
      scheduler.recent = [...row.recent];
      return scheduler.pick([deck], progress, { revive: true, mode: "random", poolSize: 20 }).card.id;
    });
    assert.deepEqual(picked, row.kept, row.what);
  }
});

test("familiar and unfamiliar marks", () => {
  const progress = emptyProgress();
  assert.equal(setCardState(progress, "a", 2, 1000), true);
  assert.deepEqual(progress.cards.a, [2, 0, 0, 0, 1, 1000 + REVIVE_DAYS[0] * cases.dayMs]);
  assert.equal(setCardState(progress, "a", 2, 2000), false);
  assert.equal(setCardState(progress, "a", 1), true);
  assert.deepEqual(progress.cards.a, [1, 0, 0, 0, 0, 0]);
  assert.equal(setCardState(progress, "a", 1), false, "learning with POOL 0 and STAGE 0");
  progress.cards.a[P.POOL] = 3;
  assert.equal(setCardState(progress, "a", 1), true);
  assert.equal(progress.cards.a[P.POOL], 0);
  assert.equal(setCardState(progress, "a", 0), true, "state 0 forgets the record");
  assert.equal(Object.hasOwn(progress.cards, "a"), false);
  assert.equal(setCardState(progress, "a", 0), false);
  assert.equal(setCardState(progress, "b", 1), false, "no record to make unfamiliar");
});

test("a second familiar mark climbs one stage", () => {
  const progress = emptyProgress();
  progress.cards.a = [1, 4, 2, 50, 2.7, 0];
  assert.equal(setCardState(progress, "a", 2, 0), true);
  assert.deepEqual(progress.cards.a, [2, 4, 0, 50, 3, 4 * cases.dayMs]);
});

test("counts per deck", () => {
  const { deck, progress } = deckOf(["n", "l", "r", "f", "x"], {
    l: [1, 0, 0, 0, 0, 0],
    r: [1, 0, 0, 0, 2, 0],
    f: [2, 0, 0, 0, 1, 5],
    x: [7, 0, 0, 0, 0, 0],
  });
  assert.deepEqual(countStates(deck, progress), {
    total: 5,
    unfamiliar: 4,
    familiar: 1,
    rotating: 2,
    returning: 1,
  });
});

test("a due familiar card revives into the pool and is picked", () => {
  const { deck, progress } = deckOf(["f"], { f: [2, 3, 0, 10, 1.5, 500] });
  const scheduler = new Scheduler({ rng: () => 0.5, now: () => 500 });
  const chosen = scheduler.pick([deck], progress, { revive: true, mode: "familiarize", poolSize: 20 });
  assert.equal(chosen.card.id, "f");
  assert.deepEqual(progress.cards.f, [1, 3, 0, 10, 1, 0]);
  assert.deepEqual(scheduler.recent, ["f"]);
});

test("without revive a familiar card is only peeked at", () => {
  const { deck, progress } = deckOf(["f"], { f: [2, 3, 0, 10, 1, 500] });
  const scheduler = new Scheduler({ rng: () => 0.5, now: () => 500 });
  const chosen = scheduler.pick([deck], progress, { revive: false, mode: "familiarize", poolSize: 20 });
  assert.equal(chosen.card.id, "f");
  assert.equal(progress.cards.f[P.STATE], 2);
});

test("new cards enter the pool up to poolSize; poolSize 0 gives nothing", () => {
  const { deck, progress } = deckOf(["a", "b", "c"]);
  const scheduler = new Scheduler({ rng: () => 0, now: () => 0 });
  assert.equal(scheduler.pick([deck], progress, { revive: true, mode: "familiarize", poolSize: 0 }), null);
  scheduler.pick([deck], progress, { revive: true, mode: "familiarize", poolSize: 2 });
  assert.deepEqual(Object.keys(progress.cards), ["a", "b"]);
  assert.ok(Object.values(progress.cards).every((values) => values[P.STATE] === 1));
});

test("weights favour cards fresh in the pool", () => {
  // Weights 3 (POOL 0), 2 (POOL 4), 1 (POOL 8): total 6.
  const records = { a: [1, 0, 0, 0, 0, 0], b: [1, 0, 4, 0, 0, 0], c: [1, 0, 8, 0, 0, 0] };
  const pickAt = (u) => {
    const { deck, progress } = deckOf(["a", "b", "c"], records);
    const scheduler = new Scheduler({ rng: () => u, now: () => 0 });
    return scheduler.pick([deck], progress, { revive: true, mode: "familiarize", poolSize: 20 }).card.id;
  };
  assert.deepEqual([0.49, 0.5, 0.83, 0.84].map(pickAt), ["a", "b", "b", "c"]);
});

test("a shown card counts a view, in the pool only when not familiar", () => {
  const progress = emptyProgress();
  progress.cards.f = [2, 1, 0, 0, 1, 9];
  const scheduler = new Scheduler({ now: () => 77 });
  scheduler.markShown(progress, "n");
  scheduler.markShown(progress, "f");
  assert.deepEqual(progress.cards.n, [0, 1, 1, 77, 0, 0]);
  assert.deepEqual(progress.cards.f, [2, 2, 0, 77, 1, 9]);
});

test("disabled decks feed nothing", () => {
  const { deck, progress } = deckOf(["a"]);
  deck.enabled = false;
  const scheduler = new Scheduler({ rng: () => 0, now: () => 0 });
  assert.equal(scheduler.pick([deck], progress, { revive: true, mode: "random", poolSize: 20 }), null);
});
