// The speech page's player: one group at a time through the speech synthesis, the first
// sentence's start and the group's end reported with its token, a newer group or a cancel
// stopping the sentence at once, and inaudible noise that keeps the output device awake so the
// first word of a card is not swallowed. Every wait here has a limit.

export const SYNTH_GAP_MS = 60;
export const SYNTH_START_TIMEOUT_MS = 3000;
export const WAKE_MS = 2000;
export const KEEP_AWAKE_MS = 15000;
export const WAKE_GAIN = 0.0005;
export const WAKE_CAP_MS = 600000;
// A context that will not resume (a refused autoplay) must not hold the group up.
export const RESUME_LIMIT_MS = 1000;

export const speakingLimit = (text, rate) =>
  Math.min(90000, 8000 + (Array.from(text).length * 600) / Math.max(0.5, rate));

export function createSpeechPlayer({ api, synth, voiceList, makeUtterance, clock, timers, createAudioContext }) {
  let current = 0;
  let stopCurrent = null;
  let synthQuietSince = -Infinity;
  let context = null;
  let awakeSince = 0;
  let dozeTimer = null;
  let awakeUntil = 0;

  const sleep = (ms) => new Promise((resolve) => timers.setTimeout(resolve, ms));
  const withLimit = (promise, ms) => Promise.race([promise, sleep(ms)]);

  const stop = () => {
    const running = stopCurrent;
    stopCurrent = null;
    if (running) running();
    if (synth.speaking || synth.pending) {
      synth.cancel();
      synthQuietSince = clock();
    }
  };

  const startNoise = () => {
    context = createAudioContext();
    const buffer = context.createBuffer(1, context.sampleRate, context.sampleRate);
    const samples = buffer.getChannelData(0);
    for (let i = 0; i < samples.length; i += 1) samples[i] = Math.random() * 2 - 1;
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.loop = true;
    const gain = context.createGain();
    gain.gain.value = WAKE_GAIN;
    source.connect(gain);
    gain.connect(context.destination);
    source.start();
    awakeSince = clock();
  };

  const wakeDevice = async () => {
    if (dozeTimer !== null) timers.clearTimeout(dozeTimer);
    dozeTimer = null;
    try {
      if (!context) startNoise();
      if (context.state !== 'running') {
        await withLimit(context.resume(), RESUME_LIMIT_MS);
        awakeSince = clock();
      }
    } catch (_) {
      // Speak anyway, without noise.
    }
    const left = WAKE_MS - (clock() - awakeSince);
    if (left > 0) await sleep(left);
  };

  const doze = () => {
    if (dozeTimer !== null) timers.clearTimeout(dozeTimer);
    dozeTimer = timers.setTimeout(() => {
      dozeTimer = null;
      if (context) context.suspend().catch(() => {});
    }, Math.max(KEEP_AWAKE_MS, awakeUntil - clock()));
  };

  const speakOnce = (item, voice, group) =>
    new Promise((resolve) => {
      const utterance = makeUtterance(item.text);
      utterance.voice = voice;
      utterance.lang = voice.lang;
      utterance.rate = group.rate;
      utterance.volume = group.volume;
      let started = false;
      let settled = false;
      let timer = null;
      const settle = (result) => {
        if (settled) return;
        settled = true;
        timers.clearTimeout(timer);
        if (stopCurrent === stopThis) stopCurrent = null;
        synthQuietSince = clock();
        resolve(result);
      };
      const giveUp = (result) => {
        settle(result);
        synth.cancel();
      };
      const stopThis = () => settle(started ? 'spoken' : 'failed');
      stopCurrent = stopThis;
      timer = timers.setTimeout(() => giveUp('swallowed'), SYNTH_START_TIMEOUT_MS);
      utterance.onstart = () => {
        if (settled || started) return;
        started = true;
        timers.clearTimeout(timer);
        timer = timers.setTimeout(() => giveUp('spoken'), speakingLimit(item.text, group.rate));
        if (!group.started) {
          group.started = true;
          api.started(group.token);
        }
      };
      utterance.onend = () => settle('spoken');
      utterance.onerror = () => settle(started ? 'spoken' : 'failed');
      synth.speak(utterance);
    });

  const speakItem = async (item, group) => {
    await voiceList.ready;
    const voice = voiceList.pick(item.lang);
    if (!voice) return false;
    for (let attempt = 0; attempt < 2; attempt += 1) {
      const gap = SYNTH_GAP_MS - (clock() - synthQuietSince);
      if (gap > 0) await sleep(gap);
      if (current !== group.token) return false;
      const result = await speakOnce(item, voice, group);
      if (result !== 'swallowed') return result === 'spoken';
    }
    return false;
  };

  return {
    async play({ token, items, rate, volume }) {
      stop();
      current = token;
      let spoke = false;
      const group = { token, rate: Number(rate) || 1, volume: Number.isFinite(Number(volume)) ? Number(volume) : 1, started: false };
      await wakeDevice();
      for (const item of Array.isArray(items) ? items : []) {
        if (current !== token) break;
        if (await speakItem(item, group)) spoke = true;
      }
      if (current === token) {
        current = 0;
        doze();
      }
      api.done(token, spoke);
    },
    wake(message) {
      const asked = Number(message && message.ms);
      const ms = Math.min(WAKE_CAP_MS, Math.max(0, Number.isFinite(asked) ? asked : 0));
      awakeUntil = Math.max(awakeUntil, clock() + ms);
      wakeDevice();
      if (current === 0) doze();
    },
    cancel() {
      current = 0;
      stop();
      doze();
    },
  };
}
