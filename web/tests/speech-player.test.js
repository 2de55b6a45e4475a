import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createSpeechPlayer, KEEP_AWAKE_MS, WAKE_CAP_MS } from '../renderer/speech/player.js';

// Virtual time: callbacks run in deadline order, promise jobs settle between them.
function virtualTime() {
  let now = 1_000_000;
  let next = 1;
  const pending = new Map();
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  return {
    clock: () => now,
    timers: {
      setTimeout(fn, ms) {
        const id = next++;
        pending.set(id, { at: now + Math.max(0, ms || 0), fn });
        return id;
      },
      clearTimeout(id) {
        pending.delete(id);
      },
    },
    pending,
    async advance(ms) {
      const end = now + ms;
      await settle();
      for (;;) {
        let due = null;
        for (const [id, entry] of pending) if (entry.at <= end && (!due || entry.at < due[1].at)) due = [id, entry];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
        await settle();
      }
      now = end;
      await settle();
    },
  };
}

// A synthesizer that starts each utterance after `startMs` and ends it after `lengthMs`;
// `ignore` swallows utterances of that text.
function fakeSynth(time, { startMs = 10, lengthMs = 500, ignore = new Set(), neverEnd = new Set() } = {}) {
  const spoken = [];
  let active = null;
  const synth = {
    speaking: false,
    pending: false,
    spoken,
    speak(utterance) {
      active = utterance;
      synth.speaking = true;
      if (ignore.has(utterance.text)) return;
      time.timers.setTimeout(() => {
        if (active !== utterance) return;
        spoken.push(utterance.text);
        utterance.onstart?.();
        if (neverEnd.has(utterance.text)) return;
        time.timers.setTimeout(() => {
          if (active !== utterance) return;
          active = null;
          synth.speaking = false;
          utterance.onend?.();
        }, lengthMs);
      }, startMs);
    },
    cancel() {
      const was = active;
      active = null;
      synth.speaking = false;
      was?.onerror?.({ error: 'interrupted' });
    },
  };
  return synth;
}

function fakeContext({ resumes = true } = {}) {
  const context = {
    state: 'suspended',
    sampleRate: 8,
    suspended: 0,
    createBuffer: () => ({ getChannelData: () => new Float32Array(8) }),
    createBufferSource: () => ({ connect() {}, start() {} }),
    createGain: () => ({ gain: { value: 1 }, connect() {} }),
    destination: {},
    resume() {
      if (!resumes) return new Promise(() => {});
      context.state = 'running';
      return Promise.resolve();
    },
    suspend() {
      context.suspended += 1;
      context.state = 'suspended';
      return Promise.resolve();
    },
  };
  return context;
}

function setUp({ voices = ['zh-CN', 'en-US'], synthOptions, contextOptions } = {}) {
  const time = virtualTime();
  const synth = fakeSynth(time, synthOptions);
  const events = [];
  const context = fakeContext(contextOptions);
  const player = createSpeechPlayer({
    api: {
      started: (token) => events.push(['started', token]),
      done: (token, spoke) => events.push(['done', token, spoke]),
    },
    synth,
    voiceList: {
      ready: Promise.resolve(),
      pick: (lang) => (voices.includes(lang) ? { name: lang, lang } : null),
    },
    makeUtterance: (text) => ({ text }),
    clock: time.clock,
    timers: time.timers,
    createAudioContext: () => context,
  });
  return { time, synth, events, player, context };
}

const group = (token, ...texts) => ({
  token,
  items: texts.map(([text, lang]) => ({ kind: 'system', text, lang })),
  rate: 1,
  volume: 1,
});

test('a group is spoken item by item and reports its start once and its end', async () => {
  const { time, synth, events, player } = setUp();
  player.play(group(1, ['你好', 'zh-CN'], ['hello', 'en-US']));
  await time.advance(5000);
  assert.deepEqual(synth.spoken, ['你好', 'hello']);
  assert.deepEqual(events, [['started', 1], ['done', 1, true]]);
});

test('a newer group stops the old sentence and starts without waiting', async () => {
  const { time, synth, events, player } = setUp({ synthOptions: { lengthMs: 3000 } });
  player.play(group(1, ['一', 'zh-CN'], ['二', 'zh-CN']));
  await time.advance(2100);
  player.play(group(2, ['三', 'zh-CN']));
  await time.advance(6000);
  assert.deepEqual(synth.spoken, ['一', '三']);
  assert.deepEqual(events, [['started', 1], ['done', 1, true], ['started', 2], ['done', 2, true]]);
});

test('a language without a voice is skipped and a group of nothing spoken reports false', async () => {
  const { time, events, player } = setUp();
  player.play(group(3, ['안녕', 'ko-KR']));
  await time.advance(5000);
  assert.deepEqual(events, [['done', 3, false]]);
});

test('a swallowed sentence is tried once more, then skipped', async () => {
  const { time, synth, events, player } = setUp({ synthOptions: { ignore: new Set(['lost']) } });
  player.play(group(4, ['lost', 'en-US'], ['next', 'en-US']));
  await time.advance(2000 + 3000 + 100);
  assert.deepEqual(synth.spoken, []);
  await time.advance(3000 + 1000);
  assert.deepEqual(synth.spoken, ['next']);
  assert.deepEqual(events, [['started', 4], ['done', 4, true]]);
});

test('a sentence whose end never comes is cut after its speaking limit', async () => {
  const { time, events, player } = setUp({ synthOptions: { neverEnd: new Set(['字']) } });
  player.play(group(5, ['字', 'zh-CN']));
  await time.advance(2000 + 10 + 8599);
  assert.deepEqual(events, [['started', 5]]);
  await time.advance(2);
  assert.deepEqual(events, [['started', 5], ['done', 5, true]]);
});

test('a context that never resumes does not hold the group up', async () => {
  const { time, events, player } = setUp({ contextOptions: { resumes: false } });
  player.play(group(6, ['hello', 'en-US']));
  await time.advance(5000);
  assert.deepEqual(events, [['started', 6], ['done', 6, true]]);
});

test('cancel stops the group, which still reports its end', async () => {
  const { time, events, player } = setUp({ synthOptions: { lengthMs: 5000 } });
  player.play(group(7, ['hello', 'en-US'], ['again', 'en-US']));
  await time.advance(2100);
  player.cancel();
  await time.advance(100);
  assert.deepEqual(events, [['started', 7], ['done', 7, true]]);
});

test('wake keeps the device awake at most ten minutes, and 15 s for a bad value', async () => {
  for (const [ms, expected] of [[9999999, WAKE_CAP_MS], ['abc', KEEP_AWAKE_MS], [120000, 120000]]) {
    const { time, player, context } = setUp();
    player.wake({ ms });
    await time.advance(expected - 1);
    assert.equal(context.suspended, 0, String(ms));
    await time.advance(2);
    assert.equal(context.suspended, 1, String(ms));
  }
});
