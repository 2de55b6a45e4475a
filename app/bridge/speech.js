// The hidden speech window's bridge object.
Object.defineProperty(window, "speechApi", {
  value: Object.freeze({
    onPlay: (callback) => {
      window.__zv.on("speech:play", callback);
    },
    onWake: (callback) => {
      window.__zv.on("speech:wake", callback);
    },
    onCancel: (callback) => {
      window.__zv.on("speech:cancel", () => callback());
    },
    ready: () => window.__zv.send("speech:ready"),
    started: (token) => window.__zv.send("speech:started", token),
    done: (token, spoke) => window.__zv.send("speech:done", { token, spoke }),
  }),
  enumerable: false,
  writable: false,
  configurable: false,
});
