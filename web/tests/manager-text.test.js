import { test } from 'node:test';
import assert from 'node:assert/strict';

import { routeOf, viewName } from '../shared/routes.js';
import { statusText, clockText } from '../shared/status-text.js';
import { untilText, elapsedText, poolRoundText, bookSizeText } from '../shared/time-text.js';
import { FREQUENCY_STEPS, nearestStep } from '../shared/frequency.js';

test('views become routes and routes become views again', () => {
  const cases = [
    ['settings', { name: 'settings' }, 'settings'],
    ['quiz', { name: 'quiz' }, 'quiz'],
    ['book', { name: 'book' }, 'book'],
    ['book:abc', { name: 'book', bookId: 'abc' }, 'book:abc'],
    ['book:a:b', { name: 'book', bookId: 'a:b' }, 'book:a:b'],
    ['bookshelf', { name: 'book' }, 'book'],
    ['welcome', null, null],
    ['decks', null, null],
    [null, null, null],
    [42, null, null],
  ];
  for (const [view, route, back] of cases) {
    assert.deepEqual(routeOf(view), route, String(view));
    if (route) assert.equal(viewName(route), back);
  }
  assert.equal(viewName({ name: 'deck', deckId: 'x' }), 'decks');
});

const base = () => ({
  status: { state: 'running', until: null },
  reading: { state: 'off', bookId: null },
  books: [{ id: 'b1', title: '雪国' }],
  decks: [{ enabled: true, counts: { total: 3 } }],
  today: { shown: 12345, familiar: 0 },
});

test('the status line takes the first rule that applies', () => {
  const snooze = new Date(2026, 0, 2, 7, 5).getTime();
  const cases = [
    [(s) => { s.saveTrouble = '⚠ 改动没能存进磁盘'; s.status = { state: 'off', until: null }; }, 'paused', '⚠ 改动没能存进磁盘'],
    [(s) => { s.saveTrouble = null; s.status = { state: 'off', until: null }; }, 'off', '已关闭'],
    [(s) => { s.status = { state: 'off', until: null }; s.reading = { state: 'playing', bookId: 'b1' }; }, 'off', '已关闭'],
    [(s) => { s.status = { state: 'snoozed', until: snooze }; }, 'paused', '已暂停，07:05 恢复'],
    [(s) => { s.reading = { state: 'playing', bookId: 'b1' }; }, 'on', '正在读《雪国》，词库弹幕先停着'],
    [(s) => { s.reading = { state: 'paused', bookId: 'b1' }; s.decks = []; }, 'paused', '《雪国》停着，词库弹幕也先停着'],
    [(s) => { s.decks = [{ enabled: false, counts: { total: 3 } }, { enabled: true, counts: { total: 0 } }]; }, 'paused', '没有可飘的内容，先启用或导入一个词库'],
    [() => {}, 'on', '今天已飘过 12,345 次'],
    [(s) => { s.today.familiar = 2; }, 'on', '今天已飘过 12,345 次 · 标了 2 个已眼熟'],
  ];
  for (const [edit, tone, text] of cases) {
    const state = base();
    edit(state);
    assert.deepEqual(statusText(state), { tone, text });
  }
  assert.equal(clockText(new Date(2026, 5, 1, 23, 59).getTime()), '23:59');
});

test('durations and sizes in words', () => {
  const now = 1_000_000_000_000;
  const hour = 3_600_000;
  const until = [
    [now - 1, '马上就'],
    [now, '马上就'],
    [now + hour / 2, '不到 1 小时后'],
    [now + 2.4 * hour, '大约 2 小时后'],
    [now + 23.6 * hour, '大约 24 小时后'],
    [now + 24 * hour, '大约 1 天后'],
    [now + 36 * hour, '大约 2 天后'],
  ];
  for (const [time, text] of until) assert.equal(untilText(time, now), text);

  const elapsed = [[0, 1, '1 秒'], [0, 59_400, '59 秒'], [0, 60_000, '1 分 0 秒'], [0, 125_000, '2 分 5 秒']];
  for (const [start, end, text] of elapsed) assert.equal(elapsedText(start, end), text);

  const pool = [[20, 45, '15 分钟'], [1, 1, '1 分钟'], [30, 180, '1.5 小时'], [100, 60, '1.7 小时'], [89, 60, '89 分钟']];
  for (const [size, interval, text] of pool) assert.equal(poolRoundText(size, interval), text);

  const sizes = [[9999, '9,999 字'], [12345, '约 1.2 万字'], [10000, '约 1.0 万字'], [123456, '约 12 万字'], [0, '0 字']];
  for (const [chars, text] of sizes) assert.equal(bookSizeText(chars), text);
});

test('a stored interval sits on the nearest frequency step, the earlier of two', () => {
  const cases = [[7, 8], [180, 180], [500, 180], [0, 1], [100, 90], [105, 120], [50, 45], [13, 12], [14, 15]];
  for (const [stored, step] of cases) assert.equal(FREQUENCY_STEPS[nearestStep(stored)], step, String(stored));
  assert.equal(FREQUENCY_STEPS.length, 17);
});
