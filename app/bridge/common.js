// The common bridge: `__zv`, the only way a page reaches native code. It runs inside the
// shell's wrapper, which supplies `__zvPost`, `__zvPostRaw` and `__zvPostError` (the per-window
// key lives in that closure).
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

  // JSON answers come back as JSON text, so that key order survives.
  const decode = (answer) => (typeof answer === "string" ? JSON.parse(answer) : answer);

  // A large answer is handed in by the shell's web process module, which makes the value with
  // JavaScriptCore's JSON parser and calls `__zvReply({id, value})`; the message itself is then
  // answered with `true`. Ids carry a random part of this page's own: a value meant for a page
  // that reloaded since the request is dropped.
  const replyPrefix = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) =>
    n.toString(36),
  ).join("-");
  let nextReply = 1;
  const awaited = new Set();
  const arrived = new Map();
  Object.defineProperty(window, "__zvReply", {
    value: (message) => {
      if (message && awaited.has(message.id)) arrived.set(message.id, message.value);
    },
    enumerable: false,
    writable: false,
    configurable: false,
  });
  const forget = (id) => {
    awaited.delete(id);
    const value = arrived.get(id);
    return { came: arrived.delete(id), value };
  };
  const post = (cmd, payload, headers) => {
    const id = replyPrefix + "-" + nextReply;
    nextReply += 1;
    awaited.add(id);
    return __zvPost(cmd, payload, headers, id).then(
      (answer) => {
        const { came, value } = forget(id);
        if (answer !== true) return decode(answer);
        if (!came) throw new Error("the answer did not reach the page");
        return value;
      },
      (error) => {
        forget(id);
        throw error;
      },
    );
  };

  // Raw bytes and raw answers travel as a request to our scheme; everything else as a script
  // message. Both carry the window's key.
  const RAW_ANSWERS = new Set(["pdf_asset", "dropped_file"]);

  const rawInvoke = (cmd, body, headers) =>
    __zvPostRaw(cmd, body, headers).then(async (response) => {
      if (!response.ok) throw await response.text();
      if (RAW_ANSWERS.has(cmd)) return new Uint8Array(await response.arrayBuffer());
      return JSON.parse(await response.text());
    });

  const invoke = (cmd, args, options) => {
    const raw = args instanceof Uint8Array;
    const headers = Object.assign({}, options && options.headers);
    let payload;
    try {
      payload = JSON.stringify(raw || args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(toError(error));
    }
    let sent;
    if (raw) {
      headers["content-type"] = "application/octet-stream";
      sent = Promise.resolve().then(() => rawInvoke(cmd, args, headers));
    } else if (RAW_ANSWERS.has(cmd)) {
      headers["content-type"] = "application/json";
      sent = Promise.resolve().then(() => rawInvoke(cmd, payload, headers));
    } else {
      sent = Promise.resolve()
        .then(() => post(cmd, payload, headers));
    }
    return sent.catch((reason) => {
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

  // An uncaught exception or a rejected promise nobody handled goes to the program's log, so a
  // fault in a page shows where its developer looks. The shell limits how many it writes.
  const firstStackLine = (error) => {
    const stack = error && typeof error.stack === "string" ? error.stack : "";
    return stack.split("\n").find((line) => line.trim() !== "") || "";
  };
  const describe = (reason) => {
    if (reason instanceof Error) return reason.name + ": " + reason.message;
    try {
      return String(reason);
    } catch (_) {
      return "(unprintable)";
    }
  };
  const reportError = (kind, reason, where) => {
    const text = kind + " " + describe(reason) + " @ " + (firstStackLine(reason) || where || "?");
    Promise.resolve()
      .then(() => __zvPostError(text))
      .catch(() => {});
  };
  window.addEventListener("error", (event) => {
    // The engine tells of resize observations left for the next frame (a scroll bar that came
    // with a new size, say) as an error without an exception: nothing in the page failed.
    if (event.error == null && String(event.message).startsWith("ResizeObserver loop")) return;
    const where = event.filename ? event.filename + ":" + event.lineno + ":" + event.colno : "";
    reportError("uncaught", event.error ?? event.message, where);
  });
  window.addEventListener("unhandledrejection", (event) => {
    reportError("unhandled rejection", event.reason, "");
  });

  Object.defineProperty(window, "__zv", {
    value: Object.freeze({ invoke, call, send, on, emit }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
}
