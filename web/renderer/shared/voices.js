// The synthesizer's voice list: ready once voices are known (or after three seconds), and the
// best voice for a language.

import { pickVoice } from '../../shared/speech.js';

const VOICES_WAIT_MS = 3000;

export function createVoiceList(synth = globalThis.speechSynthesis, timers = globalThis) {
  let voices = [];
  const read = () => {
    voices = synth ? Array.from(synth.getVoices() || []) : [];
  };
  read();
  const ready = new Promise((resolve) => {
    if (voices.length || !synth) {
      resolve();
      return;
    }
    const timer = timers.setTimeout(resolve, VOICES_WAIT_MS);
    synth.addEventListener('voiceschanged', () => {
      timers.clearTimeout(timer);
      resolve();
    }, { once: true });
  });
  if (synth) synth.addEventListener('voiceschanged', read);
  return {
    ready,
    pick(lang) {
      if (!voices.length) read();
      return pickVoice(voices, lang);
    },
  };
}
