import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import * as defaults from '../shared/defaults.js';

const { sanitizeSettings, DEFAULT_SETTINGS } = defaults;

// The case table shared with the native sanitiser's tests.
const table = JSON.parse(
  readFileSync(new URL('../../tests/cases/settings.json', import.meta.url), 'utf8'),
);

// {"$text": [[piece, count], ...]} stands for a long text the table cannot spell out.
function expand(value) {
  if (value === null || typeof value !== 'object' || !Object.hasOwn(value, '$text')) return value;
  return value.$text.map(([piece, count]) => piece.repeat(count)).join('');
}

// fromEntries keeps a "__proto__" key as an ordinary member, as JSON.parse does.
const expandMembers = (object) =>
  Object.fromEntries(Object.entries(object).map(([key, value]) => [key, expand(value)]));

// JSON text compares key order as well as values.
const sameJson = (actual, expected) =>
  assert.equal(JSON.stringify(actual), JSON.stringify(expected));

const CHOICE_LISTS = {
  target: 'TARGETS',
  region: 'REGIONS',
  displays: 'DISPLAY_MODES',
  style: 'STYLES',
  colorMode: 'COLOR_MODES',
  content: 'CONTENT_MODES',
  voiceEngine: 'VOICE_ENGINES',
  mode: 'PICK_MODES',
  bookPosition: 'BOOK_POSITIONS',
  bookTheme: 'BOOK_THEMES',
  bookFont: 'BOOK_FONTS',
  lookupSource: 'LOOKUP_SOURCES',
};

test('DEFAULT_SETTINGS holds the table defaults in table order', () => {
  sameJson(DEFAULT_SETTINGS, table.defaults);
  assert.equal(Object.keys(DEFAULT_SETTINGS).length, 59);
  assert.equal(DEFAULT_SETTINGS.cueText, defaults.DEFAULT_CUES.join('\n'));
});

test('exported constants cannot be changed by a page', () => {
  for (const name of [
    'DEFAULT_SETTINGS',
    'DEFAULT_CUES',
    'DECK_COLORS',
    'STATE',
    'STATE_LABELS',
    'SHORTCUT_SETTINGS',
    'BOOK_LAYOUT_SETTINGS',
    ...Object.values(CHOICE_LISTS),
  ]) {
    assert.ok(Object.isFrozen(defaults[name]), name);
  }
});

test('key lists name existing settings keys', () => {
  for (const key of [
    ...Object.values(defaults.SHORTCUT_SETTINGS),
    ...defaults.BOOK_LAYOUT_SETTINGS,
  ]) {
    assert.ok(Object.hasOwn(DEFAULT_SETTINGS, key), key);
  }
});

test('non-object input gives every default', () => {
  for (const input of [...table.nonObjects, undefined]) {
    sameJson(sanitizeSettings(input), DEFAULT_SETTINGS);
  }
});

test('table cases', async (t) => {
  for (const { name, input, expect } of table.cases) {
    await t.test(name, () => {
      sameJson(sanitizeSettings(expandMembers(input)), {
        ...DEFAULT_SETTINGS,
        ...expandMembers(expect),
      });
    });
  }
});

test('numbers beyond the bounds are clamped', () => {
  for (const { key, min, max } of table.bounds) {
    assert.equal(sanitizeSettings({ [key]: -1e9 })[key], min, key);
    assert.equal(sanitizeSettings({ [key]: 1e9 })[key], max, key);
  }
});

test('choice lists equal the table and keep each allowed value only', () => {
  for (const [key, allowed] of Object.entries(table.choices)) {
    assert.deepEqual(defaults[CHOICE_LISTS[key]], allowed, key);
    for (const value of allowed) {
      assert.equal(sanitizeSettings({ [key]: value })[key], value);
      assert.equal(sanitizeSettings({ [key]: `${value} ` })[key], DEFAULT_SETTINGS[key]);
    }
  }
});

test('accelerator texts: whole-text, case-sensitive matches only', () => {
  const fallback = DEFAULT_SETTINGS.shortcutToggle;
  for (const text of table.accelerators.match) {
    assert.equal(sanitizeSettings({ shortcutToggle: text }).shortcutToggle, text, text);
  }
  for (const text of table.accelerators.noMatch) {
    assert.equal(sanitizeSettings({ shortcutToggle: text }).shortcutToggle, fallback, text);
  }
});

test('non-finite numbers and inherited members give the default', () => {
  const sanitized = sanitizeSettings(
    Object.assign(Object.create({ enabled: false }), { intervalSec: NaN, opacity: Infinity }),
  );
  assert.equal(sanitized.intervalSec, 6);
  assert.equal(sanitized.opacity, 0.85);
  assert.equal(sanitized.enabled, true);
});
