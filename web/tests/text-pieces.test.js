import { test } from "node:test";
import assert from "node:assert/strict";

import { PartedText, paragraphText, partBytes, pieceBounds, pieceWindow } from "../renderer/shared/text-pieces.js";

// The pieces cover the text exactly, in order, each within the size.
function assertCovers(text, bounds, size) {
  assert.equal(bounds[0][0], 0);
  assert.equal(bounds[bounds.length - 1][1], text.length);
  for (let i = 0; i < bounds.length; i += 1) {
    const [from, to] = bounds[i];
    assert.ok(to > from && to - from <= size, `piece ${i} is ${from}..${to}`);
    if (i > 0) assert.equal(from, bounds[i - 1][1]);
  }
}

test("a text is cut into pieces at word ends, never inside a word or a character", () => {
  const cases = [
    ["short text stays whole", "A short paragraph.", "en", 50, ["A short paragraph."]],
    ["English cuts after a word", "alpha beta gamma delta", "en", 12, ["alpha beta ", "gamma delta"]],
    ["a word longer than a piece is cut at the size", "abcdefghij", "en", 4, ["abcd", "efgh", "ij"]],
    ["a surrogate pair stays together", "😀😀😀", "en", 3, ["😀", "😀", "😀"]],
    ["a CJK text cuts between its words", "吾輩は猫である", "ja", 4, ["吾輩は猫", "である"]],
  ];
  for (const [name, text, lang, size, pieces] of cases) {
    const bounds = pieceBounds(text, lang, size);
    assertCovers(text, bounds, size);
    assert.deepEqual(bounds.map(([a, b]) => text.slice(a, b)), pieces, name);
  }
});

// Each piece but the last ends at the last word end the segmenter finds in the whole text
// after its first unit and within the size; with none there, at the size, or a unit before it
// when the size falls inside a surrogate pair.
function assertCutsAtWordEnds(text, lang, size, name) {
  const ends = new Set(Array.from(new Intl.Segmenter(lang, { granularity: "word" }).segment(text), (s) => s.index));
  const bounds = pieceBounds(text, lang, size);
  assertCovers(text, bounds, size);
  for (const [from, to] of bounds.slice(0, -1)) {
    const where = `${name} by ${size}: ${from}..${to} ${JSON.stringify(text.slice(from, to + 1))}`;
    let last = -1;
    for (let at = from + 2; at <= from + size; at += 1) if (ends.has(at)) last = at;
    const code = text.charCodeAt(from + size - 1);
    const atSize = code >= 0xd800 && code <= 0xdbff ? from + size - 1 : from + size;
    assert.equal(to, last > 0 ? last : atSize, where);
  }
}

test("a text of mixed words, marks and blanks is cut at the last word end within the size", () => {
  const texts = [
    ["en", "plain words and  double  blanks at the ends "],
    ["en", "snake_case words_here and__there"],
    ["en", "alpha—beta (gamma) delta/epsilon zeta"],
    ["fr", "naïve café résumé e\u0301te\u0301 cœur"],
    ["en", "tab\tand\u00a0no-break\u2003em blanks"],
    ["zh", "中文和English混合的text，再来 一段"],
  ];
  for (const [lang, text] of texts) {
    for (let size = 3; size <= 12; size += 1) assertCutsAtWordEnds(text, lang, size, JSON.stringify(text));
  }
});

test("a text of many pieces without blanks is cut at word ends as the whole text's segmenter finds them", () => {
  // Long enough for the cuts to need several rounds of the segmenter, and each round to start
  // where the guess of the last one fell short.
  const cases = [
    ["Chinese", "zh", "读者在安静的花园里慢慢地走着，雨落在古老的石头上。".repeat(12)],
    ["Japanese", "ja", "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。".repeat(10)],
    ["mixed scripts", "zh", "中文和English混合的text，再来一段😀和数字2024年，".repeat(10)],
    ["characters outside the BMP", "zh", "𠮷野家の𩸽を食べた。😀👍🏽𝐀𝐁𝐂 ".repeat(12)],
    ["a word far longer than a piece", "en", "𝐀".repeat(150) + " ab" + "é".repeat(200)],
    ["short words, then long ones", "de", "ä ö ü ".repeat(40) + "Größenänderungsgesetzesänderung ".repeat(15)],
  ];
  for (const [name, lang, text] of cases) {
    for (const size of [5, 9, 16, 33]) assertCutsAtWordEnds(text, lang, size, name);
  }
});

test("a paragraph of millions of characters gives pieces of the set size", () => {
  const text = "the quick brown fox jumps over the lazy dog. ".repeat(50000);
  const bounds = pieceBounds(text, "en");
  assertCovers(text, bounds, 2000);
  assert.ok(bounds.length < text.length / 1900, String(bounds.length));
  for (const [from] of bounds.slice(1)) {
    assert.match(text.slice(from - 1, from + 1), /^( \S|\S )$/, "cut inside a word at " + from);
  }
});

test("a paragraph kept in parts reads like the text they make", () => {
  const cases = [
    ["one part", ["alpha beta gamma delta"]],
    ["parts cut inside words", ["alp", "ha be", "ta gamma d", "elta"]],
    ["empty parts among them", ["", "alpha ", "", "beta", ""]],
    ["a surrogate pair cut between parts", ["ab\ud83d", "\ude00cd😀", "e"]],
    ["no text at all", ["", ""]],
    // Long enough that a part of bytes is read a stretch at a time, with stretches that start
    // inside a surrogate pair and slices that cross from one part into the next.
    ["long ASCII parts", ["alpha beta ".repeat(9), "gamma".repeat(20) + " delta"]],
    ["long parts of accents, CJK and pairs", ["é" + "😀".repeat(70), "中文a😀é".repeat(30), "x 字".repeat(40)]],
    ["ASCII parts between others", ["é中😀".repeat(25), "plain ascii ".repeat(12), "😀 ".repeat(50)]],
  ];
  // Bytes carry a lone surrogate as U+FFFD, as UTF-8 must.
  const wellFormed = (text) => new TextDecoder().decode(new TextEncoder().encode(text));
  const forms = [
    ["as texts", (texts) => texts, (texts) => texts.join("")],
    ["as bytes", (texts) => texts.map(partBytes), (texts) => texts.map(wellFormed).join("")],
  ];
  const runs = cases.flatMap(([name, texts]) => forms.map(([how, make, read]) => [`${name} ${how}`, make(texts), read(texts)]));
  for (const [name, parts, whole] of runs) {
    const parted = new PartedText(parts);
    assert.equal(parted.length, whole.length, name);
    assert.equal(String(parted), whole, name);
    for (let from = -2; from <= whole.length + 1; from += 1) {
      assert.equal(parted.charCodeAt(from), whole.charCodeAt(from), `${name}: unit ${from}`);
      assert.equal(parted.slice(from), whole.slice(from), `${name}: from ${from}`);
      for (let to = from; to <= whole.length + 1; to += 1) {
        assert.equal(parted.slice(from, to), whole.slice(from, to), `${name}: ${from}..${to}`);
      }
    }
    assert.deepEqual(pieceBounds(parted, "en", 4), pieceBounds(whole, "en", 4), name);
  }
});

test("a paragraph is taken as a text or as its parts, and as nothing else", () => {
  assert.equal(paragraphText("text"), "text");
  assert.equal(paragraphText(["only part"]), "only part");
  assert.equal(String(paragraphText(["two ", "parts"])), "two parts");
  assert.equal(String(paragraphText([partBytes("bytes "), "and text, ", partBytes("déjà 😀")])), "bytes and text, déjà 😀");
  const notBytes = [{ utf8: new Uint8Array(2), units: 3 }, { utf8: [104, 105], units: 2 }, { units: 0 }];
  for (const other of [undefined, null, 5, {}, ["a", 5], ...notBytes.map((part) => [part])]) assert.equal(paragraphText(other), "");
});

test("a long paragraph keeps elements for the pieces that reach into the view and its margin", () => {
  const even = [10, 10, 10, 10, 10];
  const cases = [
    ["a window inside the paragraph", even, 15, 35, { first: 1, last: 4, before: 10, after: 10 }],
    ["a view above the paragraph keeps its first piece", even, -100, 5, { first: 0, last: 1, before: 0, after: 40 }],
    ["a view below the paragraph keeps its last piece", even, 100, 200, { first: 4, last: 5, before: 40, after: 0 }],
    ["a piece ending where the window starts is left out", even, 20, 25, { first: 2, last: 3, before: 20, after: 20 }],
    ["a piece starting where the window ends is left out", even, 0, 20, { first: 0, last: 2, before: 0, after: 30 }],
    ["a window over everything keeps every piece", even, -5, 500, { first: 0, last: 5, before: 0, after: 0 }],
    ["pieces of different heights", [100, 5, 5, 300, 40, 40], 104, 112, { first: 1, last: 4, before: 100, after: 80 }],
  ];
  for (const [name, heights, low, high, expected] of cases) {
    assert.deepEqual(pieceWindow(Float64Array.from(heights), low, high), expected, name);
  }
});
