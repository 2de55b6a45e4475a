// The speech window's speech synthesis: the program's own voices in place of the engine's, with
// the interface the page expects (voices, "voiceschanged", speak with start, end and error,
// cancel, speaking and pending). It runs inside a wrapper that supplies `__zvVoicePost` (with
// the window's key) and `systemVoices`; the program answers through `window.__zvVoices`.
{
  const voiceList = Object.freeze(
    systemVoices.map((voice, index) =>
      Object.freeze({
        name: voice.name,
        lang: voice.lang,
        voiceURI: voice.id,
        localService: true,
        default: index === 0,
      }),
    ),
  );
  const byName = new Map(voiceList.map((voice, index) => [voice.name, systemVoices[index].id]));

  class ZvSpeechSynthesisEvent extends Event {
    constructor(type, utterance, error) {
      super(type);
      this.utterance = utterance;
      this.charIndex = 0;
      this.elapsedTime = 0;
      this.name = '';
      if (error !== undefined) this.error = error;
    }
  }

  const HANDLERS = ['onstart', 'onend', 'onerror', 'onpause', 'onresume', 'onmark', 'onboundary'];

  class ZvSpeechSynthesisUtterance extends EventTarget {
    constructor(text) {
      super();
      this.text = text === undefined ? '' : String(text);
      this.lang = '';
      this.voice = null;
      this.volume = 1;
      this.rate = 1;
      this.pitch = 1;
      for (const name of HANDLERS) this[name] = null;
    }
  }

  const fire = (utterance, type, error) => {
    const event = new ZvSpeechSynthesisEvent(type, utterance, error);
    const handler = utterance['on' + type];
    if (typeof handler === 'function') {
      try {
        handler.call(utterance, event);
      } catch (e) {
        console.error(e);
      }
    }
    utterance.dispatchEvent(event);
  };

  let nextId = 1;
  // id -> utterance, in the order they were handed over; the first has started or is next.
  const queued = new Map();
  let onvoiceschanged = null;
  const target = new EventTarget();

  const pickVoiceFor = (utterance) => {
    if (utterance.voice && byName.has(utterance.voice.name)) return byName.get(utterance.voice.name);
    const lang = String(utterance.lang || '').toLowerCase();
    const found = voiceList.find((voice) => voice.lang.toLowerCase() === lang);
    return found ? byName.get(found.name) : null;
  };

  const synthesis = {
    getVoices: () => voiceList.slice(),
    speak(utterance) {
      if (!(utterance instanceof ZvSpeechSynthesisUtterance)) throw new TypeError('not an utterance');
      const id = nextId++;
      const voice = pickVoiceFor(utterance);
      queued.set(id, utterance);
      if (!voice) {
        queued.delete(id);
        Promise.resolve().then(() => fire(utterance, 'error', 'language-unavailable'));
        return;
      }
      const rate = Math.min(10, Math.max(0.1, Number(utterance.rate) || 1));
      const volume = Math.min(1, Math.max(0, Number.isFinite(Number(utterance.volume)) ? Number(utterance.volume) : 1));
      __zvVoicePost({ op: 'speak', id, text: utterance.text, voice, rate, volume });
    },
    cancel() {
      if (!queued.size) return;
      const dropped = Array.from(queued.values());
      queued.clear();
      __zvVoicePost({ op: 'cancel' });
      dropped.forEach((utterance, index) => fire(utterance, 'error', index === 0 ? 'interrupted' : 'canceled'));
    },
    pause() {},
    resume() {},
    get speaking() {
      return queued.size > 0;
    },
    get pending() {
      return queued.size > 1;
    },
    get paused() {
      return false;
    },
    get onvoiceschanged() {
      return onvoiceschanged;
    },
    set onvoiceschanged(handler) {
      onvoiceschanged = handler;
    },
    addEventListener: (...args) => target.addEventListener(...args),
    removeEventListener: (...args) => target.removeEventListener(...args),
    dispatchEvent: (event) => target.dispatchEvent(event),
  };

  // The program's events: {id, type: "start" | "end" | "error", error}.
  const receive = (event) => {
    const utterance = queued.get(event.id);
    if (!utterance) return;
    if (event.type === 'start') {
      fire(utterance, 'start');
      return;
    }
    queued.delete(event.id);
    if (event.type === 'end') fire(utterance, 'end');
    else fire(utterance, 'error', event.error || 'synthesis-failed');
  };

  const define = (name, value) =>
    Object.defineProperty(window, name, { value, enumerable: false, writable: false, configurable: false });
  define('speechSynthesis', Object.freeze(synthesis));
  define('SpeechSynthesisUtterance', ZvSpeechSynthesisUtterance);
  define('SpeechSynthesisEvent', ZvSpeechSynthesisEvent);
  define('__zvVoices', receive);
}
