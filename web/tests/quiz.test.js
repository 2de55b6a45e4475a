import { test } from 'node:test';
import assert from 'node:assert/strict';

import { buildQuiz, shuffle, cutText, CHOICES } from '../shared/quiz.js';

// A seeded source, so every run draws the same quiz.
function seeded(seed) {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 2 ** 32;
  };
}

const card = (id, back, state = 0, deckId = 'd1') => ({ id, front: 'f' + id, back, state, deckId });

test('shuffle is Fisher-Yates from the last index down, on a copy', () => {
  const list = [1, 2, 3, 4];
  const draws = [0.99, 0, 0.5];
  let i = 0;
  const out = shuffle(list, () => draws[i++]);
  // i=3: j=3 (no swap); i=2: j=0 -> [3,2,1,4]; i=1: j=1 (no swap)
  assert.deepEqual(out, [3, 2, 1, 4]);
  assert.deepEqual(list, [1, 2, 3, 4]);
});

test('scopes, counts and reasons', () => {
  const cards = [card('a', 'x', 0), card('b', 'y', 1), card('c', 'z', 2), card('d', '', 2)];
  const cases = [
    [{ scope: 'unfamiliar' }, ['a', 'b']],
    [{ scope: 'familiar' }, ['c', 'd']],
    [{ scope: 'all', count: 0 }, ['a', 'b', 'c', 'd']],
    [{ scope: 'all', count: 3 }, 3],
  ];
  for (const [options, expected] of cases) {
    const { questions } = buildQuiz(cards, { ...options, random: seeded(1) });
    if (typeof expected === 'number') assert.equal(questions.length, expected);
    else assert.deepEqual(questions.map((q) => q.card.id).sort(), expected);
  }
  assert.deepEqual(buildQuiz([card('a', 'x', 2)], { random: seeded(1) }), { questions: [], reason: 'empty' });
  // Choice mode leaves out cards without a meaning before anything is drawn.
  assert.equal(buildQuiz([card('d', '  ', 0)], { mode: 'choice', random: seeded(1) }).reason, 'empty');
});

test('choice questions need three distinct wrong meanings', () => {
  const three = [card('a', 'one'), card('b', 'two'), card('c', 'three')];
  assert.deepEqual(buildQuiz(three, { mode: 'choice', random: seeded(2) }), { questions: [], reason: 'few' });
  // The same back twice counts once.
  const twins = [...three, card('d', 'two ')];
  assert.equal(buildQuiz(twins, { mode: 'choice', random: seeded(2) }).reason, 'few');
  const four = [...three, card('d', 'four', 2)];
  const { questions } = buildQuiz(four, { mode: 'choice', count: 0, random: seeded(3) });
  assert.equal(questions.length, 3);
  for (const q of questions) {
    assert.equal(q.options.length, CHOICES);
    assert.equal(new Set(q.options).size, CHOICES);
    assert.equal(q.options[q.answer], q.card.back.trim());
  }
});

test('wrong options come from the same deck first', () => {
  const cards = [
    card('a', 'A'), card('b', 'B'), card('c', 'C'), card('d', 'D'),
    card('x', 'X', 0, 'd2'), card('y', 'Y', 0, 'd2'), card('z', 'Z', 0, 'd2'),
  ];
  for (let seed = 1; seed < 20; seed += 1) {
    const { questions } = buildQuiz(cards, { mode: 'choice', scope: 'all', count: 0, random: seeded(seed) });
    const deckOf = (meaning) => cards.find((c) => c.back === meaning).deckId;
    for (const q of questions) {
      const decks = q.options.map(deckOf);
      // d1 holds enough meanings of its own; d2 must borrow one from d1.
      if (q.card.deckId === 'd1') assert.ok(decks.every((d) => d === 'd1'), q.card.id);
      else assert.deepEqual(decks.filter((d) => d === 'd1').length, 1, q.card.id);
    }
  }
});

test('long texts are folded and cut with an ellipsis in the last place', () => {
  assert.equal(cutText('  a \n\t b  ', 90), 'a b');
  assert.equal(cutText('x'.repeat(90), 90), 'x'.repeat(90));
  assert.equal(cutText('x'.repeat(91), 90), 'x'.repeat(89) + '…');
  assert.equal(cutText('𠮷'.repeat(5), 4), '𠮷𠮷𠮷…');
  assert.equal(cutText(undefined, 4), '');
});
