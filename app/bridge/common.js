// The common bridge: `__zv`, the only way a page reaches native code. It runs inside the
// shell's wrapper, which supplies `__zvPost` (the per-window key lives in that closure).
if (!window.__zv) {
  const listeners = new Map();

  const toError = (reason) => {
    if (reason instanceof Error) return reason;
    if (typeof reason === "string") return new Error(reason);
    let text;
    try {
      text = JSON.stringify(reason);
    } catch (_) {
      text = String(reason);
    }
    return new Error(text === undefined ? String(reason) : text);
  };

  // JSON answers come back as JSON text (so key order survives); raw bytes as a Uint8Array.
  const decode = (answer) => {
    if (typeof answer === "string") return JSON.parse(answer);
    if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
    return answer;
  };

  const invoke = (cmd, args, options) => {
    const raw = args instanceof Uint8Array;
    const headers = (options && options.headers) || {};
    let payload;
    try {
      payload = JSON.stringify(raw || args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(toError(error));
    }
    return Promise.resolve()
      .then(() => __zvPost(cmd, payload, raw ? args : null, headers))
      .then(decode, (reason) => {
        throw toError(reason);
      });
  };

  const call = (channel, ...args) => invoke("ipc", { channel, args });

  const send = (channel, ...args) => {
    invoke("ipc", { channel, args, oneway: true }).catch((error) => {
      console.error("[bridge] " + channel, error);
    });
  };

  const on = (channel, callback) => {
    let set = listeners.get(channel);
    if (!set) {
      set = new Set();
      listeners.set(channel, set);
    }
    set.add(callback);
    return () => {
      set.delete(callback);
    };
  };

  const emit = (channel, payload) => {
    const set = listeners.get(channel);
    if (!set) return;
    for (const callback of set) {
      try {
        callback(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  Object.defineProperty(window, "__zv", {
    value: Object.freeze({ invoke, call, send, on, emit }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
}
