// A bounded fuzzing loop over the import dialog's readers: the bytes of a chosen file decoded and
// parsed into cards, and the text items of a PDF's pages set into rows. Inputs are mutations of
// the import fixtures (a PDF's pages are laid out from their lines). A finding is a throw, a
// result of the wrong shape, or one input taking seconds; the failure names the seed, which
// ZV_FUZZ_SEED repeats. ZV_FUZZ_SECONDS sets the time spent on each reader.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';

import {
  DELIMITER_LABELS,
  MAX_CARDS_PER_IMPORT,
  decodeBytes,
  parseImport,
} from '../shared/parse-import.js';
import { pdfPagesToText } from '../shared/pdf-table.js';

const SECONDS = Number(process.env.ZV_FUZZ_SECONDS ?? 5);
const SEED = Number(process.env.ZV_FUZZ_SEED ?? Date.now() % 2 ** 31);
const SLOW_MS = 3000;
const MAX_LENGTH = 64 * 1024;

const fixtures = new URL('../../tests/fixtures/import/', import.meta.url);
const seeds = readdirSync(fixtures)
  .filter((name) => /\.(txt|csv|json|md|tsv)$/.test(name))
  .map((name) => ({ name, bytes: readFileSync(new URL(name, fixtures)) }));

// A small generator of its own, so a seed repeats a run exactly.
function generator(seed) {
  let state = seed >>> 0 || 1;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 2 ** 32;
  };
  const below = (n) => Math.floor(next() * n);
  return { next, below, pick: (list) => list[below(list.length)] };
}

const TOKENS = [
  '\t', ',', ';', '|', '\n', '\r\n', '"', '""', '{', '}', '[', ']', ':', '#', '- ', '* ', '1. ',
  '单词', '释义', '例句', 'Word', 'Meaning', '\uFEFF', '\u00A0', '\u3000', '𠮷', '😀', '\\u0000',
  '{"decks":[', '{"cards":[', '"front":', '"back":', 'null', '1e400', '（', '）', '【', '】',
];
const encoder = new TextEncoder();

function mutate(random, bytes) {
  let out = Array.from(bytes);
  for (let steps = 1 + random.below(6); steps > 0; steps -= 1) {
    const at = random.below(out.length + 1);
    switch (random.below(6)) {
      case 0:
        if (out.length > 0) out[random.below(out.length)] ^= 1 << random.below(8);
        break;
      case 1:
        out.splice(at, 0, random.below(256));
        break;
      case 2:
        out.splice(at, 1 + random.below(32));
        break;
      case 3:
        out.splice(at, 0, ...encoder.encode(random.pick(TOKENS)));
        break;
      case 4: {
        const other = random.pick(seeds).bytes;
        const from = random.below(other.length + 1);
        out.splice(at, 0, ...other.subarray(from, from + random.below(256)));
        break;
      }
      default: {
        const token = encoder.encode(random.pick(TOKENS));
        const run = [];
        for (let n = 1 + random.below(512); n > 0; n -= 1) run.push(...token);
        out.splice(at, 0, ...run);
      }
    }
  }
  if (out.length > MAX_LENGTH) out = out.slice(0, MAX_LENGTH);
  return Uint8Array.from(out);
}

// Runs `one` on inputs for the time given; the first finding fails the test with its seed.
function loop(name, one) {
  const random = generator(SEED);
  const end = Date.now() + SECONDS * 1000;
  let runs = 0;
  while (Date.now() < end) {
    const started = Date.now();
    try {
      one(random);
    } catch (error) {
      assert.fail(`${name}, ZV_FUZZ_SEED=${SEED}, run ${runs}: ${error?.stack ?? error}`);
    }
    const took = Date.now() - started;
    const where = `${name}, ZV_FUZZ_SEED=${SEED}, run ${runs}`;
    assert.ok(took < SLOW_MS, `${where}: an input took ${took} ms`);
    runs += 1;
  }
  assert.ok(runs > 0);
}

function checkImport(result) {
  assert.ok(Array.isArray(result.cards));
  assert.ok(result.cards.length <= MAX_CARDS_PER_IMPORT);
  for (const card of result.cards) assert.equal(typeof card.front, 'string');
  assert.equal(typeof result.deckName, 'string');
}

test('a chosen file of any bytes is decoded and read into cards without a fault', () => {
  // Every choice the dialog offers.
  const delimiters = Object.keys(DELIMITER_LABELS);
  loop('import', (random) => {
    const seed = random.pick(seeds);
    const text = decodeBytes(mutate(random, seed.bytes));
    const options = {
      delimiter: random.pick(delimiters),
      header: random.pick(['auto', true, false]),
      swap: random.next() < 0.5,
      fileName: seed.name,
    };
    checkImport(parseImport(text, options));
  });
});

// The pages of a PDF as the text layer gives them: each line of a fixture a row of items, its
// cells split at tabs and commas set in columns, with the positions and sizes moved about.
function pdfPages(random, text) {
  const pages = [];
  let items = [];
  let y = 800;
  for (const line of text.split('\n').slice(0, 400)) {
    const cells = line.split(/[\t,]/);
    const size = random.pick([8, 10, 10, 12, 0, 0.001, 1e6]);
    cells.forEach((cell, column) => {
      const jitter = () => (random.next() < 0.1 ? (random.next() - 0.5) * 40 : 0);
      items.push({
        str: cell,
        x: 50 + column * 150 + jitter(),
        y: y + jitter(),
        width: cell.length * size + jitter(),
        size,
      });
    });
    y -= random.pick([14, 15, 20, 40, 0, -5]);
    if (y < 40 || random.next() < 0.05) {
      pages.push({ items });
      items = [];
      y = 800;
    }
  }
  pages.push({ items });
  return pages;
}

test('the text items of any PDF pages are set into rows without a fault', () => {
  loop('pdf rows', (random) => {
    const text = decodeBytes(mutate(random, random.pick(seeds).bytes));
    const result = pdfPagesToText(pdfPages(random, text));
    assert.ok(['table', 'lines', 'empty'].includes(result.kind), result.kind);
    assert.equal(typeof result.text, 'string');
    assert.ok(Number.isInteger(result.rows) && result.rows >= 0);
    checkImport(parseImport(result.text, { fileName: 'rows.pdf' }));
  });
});
