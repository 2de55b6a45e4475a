// The pages' copy of the learning rule: when a familiar card comes back, how progress records
// change, and how the next flying card is picked. The native core follows the same rule,
// constant for constant.

import { numberOf } from "./defaults.js";

export const P = Object.freeze({ STATE: 0, SEEN: 1, POOL: 2, LAST: 3, STAGE: 4, DUE: 5 });
export const PROGRESS_VERSION = 2;
export const FAMILIAR_CHANCE = 0.1;
export const REVIVE_DAYS = Object.freeze([1, 2, 4, 7, 15, 30, 60, 120, 180]);

// A card fresh in the pool weighs 1 + FRESH_BOOST, falling to 1 after FRESH_VIEWS showings.
const FRESH_VIEWS = 8;
const FRESH_BOOST = 2;
const DAY_MS = 24 * 3600000;
const MIGRATED_REVIVE_DAYS = 180;
const LEARNING = 1;
const FAMILIAR = 2;

export function reviveDelay(stage) {
  const whole = Math.floor(stage);
  const index = whole === 0 || Number.isNaN(whole) ? 0 : Math.min(Math.max(whole, 1), 9) - 1;
  return REVIVE_DAYS[index] * DAY_MS;
}

export function stageOf(entry) {
  const whole = Math.floor(entry?.[P.STAGE]);
  return Number.isNaN(whole) ? 0 : Math.max(0, whole);
}

export function stateOf(entry) {
  const state = entry?.[P.STATE];
  return state === LEARNING || state === FAMILIAR ? state : 0;
}

export function isFamiliar(entry) {
  return entry?.[P.STATE] === FAMILIAR;
}

export function isReturning(entry) {
  return entry?.[P.STATE] === LEARNING && Math.floor(entry[P.STAGE]) > 0;
}

// Epoch ms at which a familiar card comes back; 0 when it is not familiar or has no time.
export function dueOf(entry) {
  if (!isFamiliar(entry)) return 0;
  if (entry[P.DUE] > 0) return entry[P.DUE];
  if (entry[P.LAST] > 0) return entry[P.LAST] + reviveDelay(stageOf(entry) || 1);
  return 0;
}

export function emptyProgress() {
  return { version: PROGRESS_VERSION, cards: {}, daily: {} };
}

function toInt32(value) {
  return numberOf(value) | 0;
}

function finiteOrZero(value) {
  const number = numberOf(value);
  return Number.isFinite(number) && number !== 0 ? number : 0;
}

// A version-1 record: "mastered" (3) becomes familiar at the last stage, back after 180 days;
// the old familiar (2) goes back into the pool.
export function migrateEntry(values, now = Date.now()) {
  const raw = values[P.STATE];
  const state = typeof raw === "number" && [0, 1, 2, 3].includes(raw) ? raw : 0;
  const seen = Math.max(toInt32(values[P.SEEN]), 0);
  const pool = Math.max(toInt32(values[P.POOL]), 0);
  const last = finiteOrZero(values[P.LAST]);
  if (state === 3) return [FAMILIAR, seen, 0, last, 9, now + MIGRATED_REVIVE_DAYS * DAY_MS];
  if (state === FAMILIAR) return [LEARNING, seen, 0, last, 0, 0];
  return [state, seen, pool, last, 0, 0];
}

function entryOf(progress, id) {
  return Object.hasOwn(progress.cards, id) ? progress.cards[id] : undefined;
}

// Defined rather than assigned, so an id such as "__proto__" is a record like any other.
function entryForChange(progress, id) {
  const entry = entryOf(progress, id);
  if (entry) return entry;
  const created = [0, 0, 0, 0, 0, 0];
  Object.defineProperty(progress.cards, id, {
    value: created,
    writable: true,
    enumerable: true,
    configurable: true,
  });
  return created;
}

// 2 marks familiar, 0 forgets the card's record, anything else makes it unfamiliar.
// Returns whether anything changed.
export function setCardState(progress, id, state, now = Date.now()) {
  const entry = entryOf(progress, id);
  if (state === 0) {
    if (!entry) return false;
    delete progress.cards[id];
    return true;
  }
  if (state === FAMILIAR) {
    if (isFamiliar(entry)) return false;
    const changed = entryForChange(progress, id);
    const whole = Math.floor(changed[P.STAGE]);
    changed[P.STATE] = FAMILIAR;
    changed[P.POOL] = 0;
    changed[P.STAGE] = Number.isNaN(whole) ? 1 : Math.max(whole, 0) + 1;
    changed[P.DUE] = now + reviveDelay(changed[P.STAGE]);
    return true;
  }
  if (!entry) return false;
  let changed;
  if (entry[P.STATE] === FAMILIAR) changed = true;
  else if (entry[P.STATE] === LEARNING) changed = entry[P.POOL] > 0 || Math.floor(entry[P.STAGE]) > 0;
  else return false;
  entry[P.STATE] = LEARNING;
  entry[P.POOL] = 0;
  entry[P.STAGE] = 0;
  entry[P.DUE] = 0;
  return changed;
}

// One deck's counts: unfamiliar + familiar = total; returning <= rotating <= unfamiliar.
export function countStates(deck, progress) {
  const counts = { total: 0, unfamiliar: 0, familiar: 0, rotating: 0, returning: 0 };
  for (const card of deck.cards ?? []) {
    const entry = entryOf(progress, card.id);
    counts.total += 1;
    if (isFamiliar(entry)) {
      counts.familiar += 1;
      continue;
    }
    counts.unfamiliar += 1;
    if (entry?.[P.STATE] === LEARNING) {
      counts.rotating += 1;
      if (isReturning(entry)) counts.returning += 1;
    }
  }
  return counts;
}

function poolOf(progress, candidate) {
  return entryOf(progress, candidate.card.id)?.[P.POOL] ?? 0;
}

// Stable: cards that came back first, then the ones shown more often in this round.
function sortPool(pool, progress) {
  const keyed = pool.map((candidate, at) => ({
    candidate,
    at,
    returning: isReturning(entryOf(progress, candidate.card.id)),
    pool: poolOf(progress, candidate),
  }));
  keyed.sort((a, b) => {
    if (a.returning !== b.returning) return a.returning ? -1 : 1;
    if (a.pool > b.pool) return -1;
    if (b.pool > a.pool) return 1;
    return a.at - b.at;
  });
  return keyed.map((item) => item.candidate);
}

function weightOf(progress, candidate) {
  return Math.max(1 + FRESH_BOOST * Math.max(0, 1 - poolOf(progress, candidate) / FRESH_VIEWS), 0);
}

export class Scheduler {
  constructor({ rng = Math.random, now = Date.now, recentSize = 12 } = {}) {
    this.rng = rng;
    this.now = now;
    this.recentSize = recentSize;
    this.recent = [];
  }

  // The next card of the enabled decks as {deck, card}, or null when nothing may be shown.
  // Revivals and new cards entering the pool change `progress` in place.
  pick(decks, progress, settings) {
    const now = this.now();
    const familiar = [];
    const learning = [];
    const fresh = [];
    for (const deck of decks) {
      if (deck.enabled === false) continue;
      for (const card of deck.cards ?? []) {
        const candidate = { deck, card };
        const entry = entryOf(progress, card.id);
        if (isFamiliar(entry)) {
          const due = dueOf(entry);
          if (settings.revive && due !== 0 && due <= now) {
            const whole = Math.floor(entry[P.STAGE]);
            entry[P.STATE] = LEARNING;
            entry[P.POOL] = 0;
            entry[P.STAGE] = Number.isNaN(whole) ? 1 : Math.max(whole, 1);
            entry[P.DUE] = 0;
            learning.push(candidate);
          } else {
            familiar.push(candidate);
          }
        } else if (entry?.[P.STATE] === LEARNING) {
          learning.push(candidate);
        } else {
          fresh.push(candidate);
        }
      }
    }
    const chosen = this.#choose(familiar, learning, fresh, progress, settings);
    if (!chosen) return null;
    this.recent.push(chosen.card.id);
    if (this.recent.length > this.recentSize) this.recent.shift();
    return chosen;
  }

  markShown(progress, id) {
    const entry = entryForChange(progress, id);
    entry[P.SEEN] += 1;
    entry[P.LAST] = this.now();
    if (!isFamiliar(entry)) entry[P.POOL] += 1;
  }

  #choose(familiar, learning, fresh, progress, settings) {
    const peek =
      familiar.length > 0 &&
      ((learning.length === 0 && fresh.length === 0) || this.rng() < FAMILIAR_CHANCE);
    if (peek) return this.#uniform(this.#withoutRecent(familiar));
    if (settings.mode === "random") return this.#uniform(this.#withoutRecent(learning, fresh));
    const limit = Math.max(settings.poolSize, 0);
    let pool = learning;
    if (learning.length > limit) {
      pool = sortPool(learning, progress).slice(0, limit);
    } else {
      while (pool.length < settings.poolSize && fresh.length > 0) {
        const [entering] = fresh.splice(Math.floor(this.rng() * fresh.length), 1);
        entryForChange(progress, entering.card.id)[P.STATE] = LEARNING;
        pool.push(entering);
      }
    }
    return this.#weighted(this.#withoutRecent(pool), progress);
  }

  #uniform(candidates) {
    if (candidates.length === 0) return null;
    return candidates[Math.floor(this.rng() * candidates.length)];
  }

  #weighted(candidates, progress) {
    if (candidates.length === 0) return null;
    const weights = candidates.map((candidate) => weightOf(progress, candidate));
    const total = weights.reduce((sum, weight) => sum + weight, 0);
    const u = this.rng();
    if (total <= 0) return candidates[Math.floor(u * candidates.length)];
    let r = u * total;
    for (let i = 0; i < candidates.length; i += 1) {
      r -= weights[i];
      if (r < 0) return candidates[i];
    }
    return candidates[candidates.length - 1];
  }

  // Keeps up to min(recentSize, n / 2) of the latest recent ids out, n counted over all lists;
  // when that would leave nothing, every candidate comes back.
  #withoutRecent(...lists) {
    const all = lists.flat();
    const keep = Math.min(this.recentSize, Math.floor(all.length / 2));
    if (keep === 0) return all;
    const blocked = new Set(this.recent.slice(-keep));
    const filtered = all.filter((candidate) => !blocked.has(candidate.card.id));
    return filtered.length > 0 ? filtered : all;
  }
}
