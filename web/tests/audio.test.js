import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import {
  audibleApps,
  audioAppName,
  ignoredAudioApps,
  isSpeechService,
  listeningApps,
} from '../shared/audio.js';

const cases = JSON.parse(
  readFileSync(new URL('../../tests/cases/audio_filter.json', import.meta.url), 'utf8'),
);

test('a record is named after its bundle, its owner or its program', () => {
  for (const { record, name } of cases.names) {
    assert.equal(audioAppName(record), name, JSON.stringify(record));
  }
});

test('the ignore text gives each trimmed name once', () => {
  for (const { text, names } of cases.ignored) {
    assert.deepEqual(ignoredAudioApps(text), names, JSON.stringify(text));
  }
});

test('playing and listening applications are filtered as the core filters them', () => {
  for (const c of cases.apps) {
    const options = { ignore: c.ignore, ownPids: c.ownPids, playbackRecently: c.playbackRecently };
    const sound = audibleApps(c.records, options);
    assert.deepEqual({ counted: sound.playing, ignored: sound.ignored }, c.sound, c.note);
    const mic = listeningApps(c.records, options);
    assert.deepEqual({ counted: mic.listening, ignored: mic.ignored }, c.mic, c.note);
  }
});

test('the speech service is known by its program name only', () => {
  assert.equal(isSpeechService({ path: '/System/Library/corespeechd' }), true);
  assert.equal(isSpeechService({ ownerPath: '/System/Library/corespeechd' }), false);
});
