// The hidden speech window's page: hands the core's groups to the player.

import { createVoiceList } from '../shared/voices.js';
import { createSpeechPlayer } from './player.js';

const api = window.speechApi;
const player = createSpeechPlayer({
  api,
  synth: window.speechSynthesis,
  voiceList: createVoiceList(window.speechSynthesis, window),
  makeUtterance: (text) => new SpeechSynthesisUtterance(text),
  clock: () => Date.now(),
  timers: window,
  createAudioContext: () => new AudioContext(),
});
api.onPlay((group) => player.play(group));
api.onWake((message) => player.wake(message));
api.onCancel(() => player.cancel());
api.ready();
