import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import {
  cardLanguage,
  tidyText,
  speechParts,
  languageRuns,
  splitExample,
  cueLines,
  pickCue,
  pickVoice,
  detectLanguage,
  speechLangLabel,
  SPEECH_LANGS,
} from '../shared/speech.js';
import { ZH_ONLY_TEXT, JA_ONLY_TEXT } from '../shared/han-sets.js';

const cases = JSON.parse(readFileSync(new URL('../../tests/cases/speech_text.json', import.meta.url), 'utf8'));

test('cardLanguage follows the script of the front', () => {
  for (const { front, deck, lang } of cases.language) assert.equal(cardLanguage(front, deck), lang, front);
});

test('tidyText collapses and cuts by UTF-16 code units', () => {
  for (const { text, max, out } of cases.tidy) assert.equal(tidyText(text, max), out, text);
});

test('speechParts gives the core parts', () => {
  for (const { name, card, deck, options, parts } of cases.parts) {
    const got = speechParts(card, deck, options).map((p) => [p.role, p.text, p.lang]);
    assert.deepEqual(got, parts, name);
  }
});

test('languageRuns gives the core runs', () => {
  for (const { text, latin, runs } of cases.runs) {
    assert.deepEqual(languageRuns(text, latin).map((r) => [r.text, r.lang]), runs, text);
  }
});

test('splitExample gives the core split', () => {
  for (const { text, lang, source, translation } of cases.example) {
    assert.deepEqual(splitExample(text, lang), { source, translation }, text);
  }
});

test('cueLines keeps 50 lines of 40 characters, else the defaults', () => {
  for (const { text, count, first, last } of cases.cues) {
    const lines = cueLines(text);
    assert.equal(lines.length, count);
    assert.equal(lines[0], first);
    assert.equal(lines[lines.length - 1], last);
  }
});

test('pickCue never repeats the last of several lines', () => {
  for (const { lines, last, r, cue } of cases.pickCue) assert.equal(pickCue(lines, last, () => r), cue);
});

test('the han sets have the members and sizes of the two standards', () => {
  assert.equal(Array.from(ZH_ONLY_TEXT).length, 3433);
  assert.equal(Array.from(JA_ONLY_TEXT).length, 3025);
  assert.equal(Buffer.byteLength(ZH_ONLY_TEXT), 10299);
  assert.equal(Buffer.byteLength(JA_ONLY_TEXT), 9075);
  assert.ok(ZH_ONLY_TEXT.startsWith('丌专业丛东丝丢两严丧') && ZH_ONLY_TEXT.endsWith('龟'));
  assert.ok(JA_ONLY_TEXT.startsWith('丗両並丱丼乂乕乗乢亀') && JA_ONLY_TEXT.endsWith('龝'));
});

test('pickVoice normalises codes, falls back to the base language and prefers better voices', () => {
  const voices = [
    { name: 'Fred', lang: 'en-US' },
    { name: 'Samantha', lang: 'en_US' },
    { name: 'Daniel (Enhanced)', lang: 'en-GB' },
    { name: 'Karen (Premium)', lang: 'en-GB' },
    { name: 'Tingting', lang: 'zh-CN' },
  ];
  assert.equal(pickVoice(voices, 'zh_CN').name, 'Tingting');
  assert.equal(pickVoice(voices, 'zh-cn').name, 'Tingting');
  assert.equal(pickVoice(voices, 'en-US').name, 'Samantha');
  assert.equal(pickVoice(voices, 'en-AU').name, 'Karen (Premium)');
  assert.equal(pickVoice(voices, 'ko-KR'), null);
  assert.equal(pickVoice([{ name: 'Freddy', lang: 'en-US' }, { name: 'Fred', lang: 'en-US' }], 'en-US').name, 'Freddy');
  assert.equal(pickVoice([{ name: 'Fred', lang: 'en-US' }], 'en-US').name, 'Fred');
});

test('detectLanguage weighs kana first, then the most frequent script', () => {
  assert.equal(detectLanguage([]), 'en-US');
  assert.equal(detectLanguage([{ front: '猫', reading: 'ねこ' }, ...Array(5).fill({ front: '苹果' })]), 'ja-JP');
  assert.equal(detectLanguage([{ front: '사과' }, { front: '苹果' }]), 'ko-KR');
  assert.equal(detectLanguage([{ front: 'мир' }, { front: 'мама' }, { front: 'apple' }]), 'ru-RU');
  assert.equal(detectLanguage([{ front: '123' }]), 'en-US');
});

test('language labels follow the menu order', () => {
  assert.equal(SPEECH_LANGS.length, 14);
  assert.equal(speechLangLabel('zh-HK'), '中文（粤语）');
  assert.equal(speechLangLabel('xx'), 'xx');
});
