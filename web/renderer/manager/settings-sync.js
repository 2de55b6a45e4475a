// The page's copy of the settings: changes show at once and go to the core together, at most
// one updateSettings per 60 ms. Keys not yet sent, or sent and not yet answered, win over values
// coming back in snapshots: a snapshot taken before the core applied them is older than them.

import { DEFAULT_SETTINGS } from "../../shared/defaults.js";

export const SEND_DELAY_MS = 60;

export function createSettingsSync(ctx, snapshotSettings) {
  let pending = {};
  let inFlight = {};
  let timer = 0;
  let s = { ...DEFAULT_SETTINGS, ...snapshotSettings };

  const send = () => {
    timer = 0;
    const patch = pending;
    pending = {};
    if (Object.keys(patch).length === 0) return;
    inFlight = { ...inFlight, ...patch };
    const settle = () => {
      // A later send of the same key stays in flight until its own answer.
      for (const [key, value] of Object.entries(patch)) {
        if (Object.hasOwn(inFlight, key) && inFlight[key] === value) delete inFlight[key];
      }
    };
    Promise.resolve()
      .then(() => ctx.api.updateSettings(patch))
      .catch(() => {})
      .then(settle);
  };

  return {
    get: () => s,
    change(patch) {
      s = { ...s, ...patch };
      pending = { ...pending, ...patch };
      if (!timer) timer = setTimeout(send, SEND_DELAY_MS);
    },
    // Takes a snapshot's settings; answers the keys whose shown value changed.
    incoming(snapshotSettings) {
      const next = { ...DEFAULT_SETTINGS, ...snapshotSettings, ...inFlight, ...pending };
      const changed = Object.keys(next).filter((k) => next[k] !== s[k]);
      s = next;
      return changed;
    },
    flush() {
      clearTimeout(timer);
      send();
    },
  };
}
