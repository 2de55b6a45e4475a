import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import {
  plainText,
  textWidth,
  splitSentences,
  segmentParagraph,
  paragraphSegments,
  emphasisLength,
  layoutPieces,
} from '../shared/book-text.js';

const cases = JSON.parse(
  readFileSync(new URL('../../tests/cases/book_text.json', import.meta.url), 'utf8'),
);

// Word boundaries in Chinese and Japanese come from the engine's ICU; node bundles a newer one
// than the pages' engine, so cases that need them are compared in the real engine instead. Only a
// sentence wider than the split threshold is cut between words.
const needsDictionary = (text, chunk, lang) =>
  /[\u3040-\u30ff\u4e00-\u9fff]/.test(text) &&
  splitSentences(text, lang).some((sentence) => textWidth(sentence) > (chunk ? Math.max(8, chunk) : 32) * 1.15);

test('plainText keeps the bases of well-formed ruby groups only', () => {
  for (const { text, plain } of cases.plain) assert.equal(plainText(text), plain, text);
});

test('textWidth counts wide characters 1 and others 0.5', () => {
  for (const { text, width } of cases.width) assert.equal(textWidth(text), width, text);
});

test('splitSentences cuts where the core cuts', () => {
  for (const { text, lang, sentences } of cases.sentences) {
    assert.deepEqual(splitSentences(text, lang), sentences, text);
  }
});

test('segmentParagraph gives the core segments', () => {
  for (const { text, chunk, lang, segments } of cases.segments) {
    if (needsDictionary(text, chunk, lang)) continue;
    assert.deepEqual(segmentParagraph(text, chunk, lang), segments, text);
  }
});

// The engine's test compares these cuts with the core's; here, that they hold the text once in
// stretches of a thousand characters or so, whatever the run offers to cut at.
test('splitSentences hands a sentence that never ends over a stretch at a time', () => {
  const runs = [
    ['letters', 'a'.repeat(12000), 'en'],
    ['words', 'word and '.repeat(1500), 'en'],
    ['numbers', 'it was 1,000; '.repeat(1000), 'en'],
    ['closers', 'a)'.repeat(6000), 'en'],
    ['astral', '𠮷😀'.repeat(6000), 'ja'],
  ];
  const unspaced = (text) => text.replace(/\s/g, '');
  for (const [name, text, lang] of runs) {
    const sentences = splitSentences(text, lang);
    assert.ok(sentences.length > 1, name);
    for (const sentence of sentences) {
      assert.ok(Array.from(sentence).length <= 6000, name);
      assert.doesNotMatch(sentence, /^[),;]/, name);
      assert.doesNotMatch(sentence, /^[\udc00-\udfff]/, name);
    }
    assert.equal(unspaced(sentences.join('')), unspaced(text), name);
  }
});

// A long paragraph reaches the pages in parts, cut anywhere (even inside a character); runs the
// cut passes at once end just before, at and after the points where a sentence is handed over.
test('a paragraph in parts is cut as the same paragraph whole', () => {
  const han = Array.from({ length: 1600 }, (_, i) => String.fromCharCode(0x4e00 + ((i * 7919) % 0x5000))).join('');
  const texts = [
    ...[1023, 1024, 1025, 1279, 1280, 1281, 1535, 1536, 1537].map(
      (units) => ['en', 'x'.repeat(units) + ', more. ' + 'y'.repeat(300)],
    ),
    ['en', 'Marks' + '!'.repeat(3000) + ' Then more.'],
    ['de', 'Am 3. Oktober kam Dr. Weber' + '!'.repeat(1600) + '“ Dann.'],
    ['zh-CN', han + '。' + han.slice(0, 500) + '😀' + han.slice(500, 1400)],
    ['ja', 'ひらがなの'.repeat(700) + '漢かん' + 'カタカナ'.repeat(200)],
    // Runs of ideographs and kana stopped by what the words are asked about by units: a ruby
    // group, a stray mark, characters beyond the basic plane, marks joining the one before.
    ...['\ue000漢字\ue001かんじ\ue002', '\ue001', '𠮷', '\u0301', 'か\u3099', '葛\u{e0100}'].map(
      (odd) => ['ja', han.slice(0, 255) + odd + han.slice(0, 600) + odd + han.slice(0, 300)],
    ),
  ];
  for (const [lang, text] of texts) {
    for (const size of [1, 333, 1024]) {
      const parts = [];
      for (let at = 0; at < text.length; at += size) parts.push(text.slice(at, at + size));
      for (const chunk of [8, 32]) {
        assert.deepEqual(Array.from(paragraphSegments(parts, chunk, lang)), segmentParagraph(text, chunk, lang), `${lang} ${size} ${chunk}`);
      }
    }
  }
});

test('emphasisLength', () => {
  for (const { word, length } of cases.emphasis) assert.equal(emphasisLength(word), length, word);
});

test('layoutPieces splits words and marks the emphasised start', () => {
  const pieces = layoutPieces('Hello world', 'en', { emphasis: true });
  assert.deepEqual(pieces, [
    { word: true, cjk: false, gap: false, parts: [{ text: 'He', bold: true }, { text: 'llo' }] },
    { word: false, cjk: false, gap: false, parts: [{ text: ' ' }] },
    { word: true, cjk: false, gap: false, parts: [{ text: 'wo', bold: true }, { text: 'rld' }] },
  ]);
  assert.deepEqual(layoutPieces('Hi', 'en'), [
    { word: true, cjk: false, gap: false, parts: [{ text: 'Hi' }] },
  ]);
});

test('layoutPieces keeps a ruby group whole inside one word', () => {
  const ruby = '\ue000ab\ue001x\ue002';
  const pieces = layoutPieces(`${ruby}c d`, 'en', { emphasis: true });
  assert.deepEqual(pieces[0], {
    word: true,
    cjk: false,
    gap: false,
    parts: [{ text: 'ab', reading: 'x', bold: true }, { text: 'c' }],
  });
});
