import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { cleanAccent, accentLabel, morae, pitchBeats, fillReading } from '../shared/pitch.js';

const cases = JSON.parse(
  readFileSync(new URL('../../tests/cases/pitch.json', import.meta.url), 'utf8'),
);

test('cleanAccent gives the clean text the core gives', () => {
  for (const { value, accent } of cases.clean) {
    assert.equal(cleanAccent(value), accent, JSON.stringify(value));
  }
});

test('cleanAccent of undefined is no accent', () => {
  assert.equal(cleanAccent(undefined), '');
});

test('accentLabel shows circled digits', () => {
  for (const { value, label } of cases.label) {
    assert.equal(accentLabel(value), label, JSON.stringify(value));
  }
});

test('morae join small kana to the mora before', () => {
  for (const { kana, morae: expected } of cases.morae) {
    assert.deepEqual(morae(kana), expected, JSON.stringify(kana));
  }
  assert.deepEqual(morae(undefined), []);
});

test('pitchBeats marks high beats and the drop', () => {
  for (const { reading, accent, beats } of cases.beats) {
    assert.deepEqual(pitchBeats(reading, accent), beats, `${reading} ${accent}`);
  }
});

// Just enough of an element for fillReading: children, class names and text.
function fakeElement() {
  const doc = { createElement: () => fakeElement() };
  const classes = new Set();
  return {
    ownerDocument: doc,
    className: '',
    textContent: '',
    children: [],
    classList: { add: (name) => classes.add(name), contains: (name) => classes.has(name) },
    replaceChildren(...nodes) {
      this.children = nodes;
      this.textContent = '';
    },
  };
}

test('fillReading draws one span per beat and the accent label', () => {
  const element = fakeElement();
  assert.equal(fillReading(element, 'きょう', 1), element);
  assert.ok(element.classList.contains('pitch'));
  assert.deepEqual(
    element.children.map((node) => [node.className, node.textContent]),
    [
      ['hi drop', 'きょ'],
      ['lo', 'う'],
      ['pitch-num', '①'],
    ],
  );
});

test('fillReading shows a reading it cannot draw as plain text', () => {
  const element = fakeElement();
  fillReading(element, '橋', 2);
  assert.equal(element.textContent, '橋');
  assert.equal(element.children.length, 0);
  assert.ok(!element.classList.contains('pitch'));
});
