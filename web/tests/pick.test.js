import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { Scheduler, emptyProgress } from "../shared/scheduler.js";

const cases = JSON.parse(readFileSync(new URL("../../tests/cases/pick.json", import.meta.url), "utf8"));

const num = (value) => (value === "NaN" ? NaN : value);
const records = (map) => Object.fromEntries(Object.entries(map).map(([id, v]) => [id, v.map(num)]));

// Hands out the row's draws in order and fails on one draw too many.
function scripted(draws) {
  let next = 0;
  const rng = () => {
    assert.ok(next < draws.length, "more draws than the row gives");
    return draws[next++];
  };
  return { rng, used: () => next };
}

test("pick rule, shared with the native picker", () => {
  for (const row of cases.rows) {
    const decks = row.decks.map((deck) => ({ ...deck, cards: deck.cards.map((id) => ({ id })) }));
    const progress = emptyProgress();
    progress.cards = records(row.progress);
    const settings = { mode: "familiarize", poolSize: 3, revive: true, ...row.settings };
    const draws = scripted(row.draws);
    const scheduler = new Scheduler({ rng: draws.rng, now: () => row.now, recentSize: 12 });
    scheduler.recent = [...row.recent];
    const chosen = scheduler.pick(decks, progress, settings);
    assert.equal(chosen ? chosen.card.id : null, row.chosen, row.what);
    assert.equal(draws.used(), row.draws.length, `${row.what}: draws used`);
    if (row.progressAfter) assert.deepEqual(progress.cards, records(row.progressAfter), row.what);
    if (row.recentAfter) assert.deepEqual(scheduler.recent, row.recentAfter, row.what);
  }
});
