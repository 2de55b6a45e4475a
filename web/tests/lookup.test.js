import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import {
  cleanLookupOrigin,
  isLookupPage,
  lookupPageUrl,
  placeLookup,
  readerMessage,
  stripFontSize,
  stripTheme,
  LOOKUP_ORIGIN,
} from '../shared/lookup.js';

const cases = JSON.parse(
  readFileSync(new URL('../../tests/cases/lookup.json', import.meta.url), 'utf8'),
);

test('placeLookup gives the frames the core gives', () => {
  for (const { name, placement, height, frame } of cases.placement) {
    assert.deepEqual(placeLookup(placement, height), frame, name);
  }
});

test('stripFontSize and stripTheme follow the band', () => {
  for (const { size, font } of cases.fontSize) assert.equal(stripFontSize(size), font);
  for (const { band, page } of cases.theme) assert.equal(stripTheme(band), page);
});

test('isLookupPage agrees with the core', () => {
  for (const { origin, url, path, is } of cases.pages) {
    assert.equal(isLookupPage(origin, url, path), is, url);
  }
});

test('readerMessage keeps what the core keeps', () => {
  for (const { name, data, expected } of cases.messages) {
    assert.deepEqual(readerMessage(data), expected, name);
  }
});

test('cleanLookupOrigin keeps only a local origin with a port', () => {
  assert.equal(cleanLookupOrigin(' http://localhost:5180/ '), 'http://localhost:5180');
  assert.equal(cleanLookupOrigin('http://example.com:5180'), LOOKUP_ORIGIN);
  assert.equal(cleanLookupOrigin('http://localhost'), LOOKUP_ORIGIN);
  assert.equal(cleanLookupOrigin(7), LOOKUP_ORIGIN);
});

test('lookupPageUrl puts mode, bg and theme in that order', () => {
  assert.equal(
    lookupPageUrl('http://localhost:5177', 'page', { bare: true, theme: 'dark' }),
    'http://localhost:5177/reader.html?mode=page&bg=none&theme=dark',
  );
  assert.equal(
    lookupPageUrl('zorvane://localhost', 'strip', { path: '/renderer/lookup/index.html' }),
    'zorvane://localhost/renderer/lookup/index.html?mode=strip',
  );
});
