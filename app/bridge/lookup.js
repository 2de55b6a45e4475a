// The lookup window's relay, and nothing more: the page's own messages (from "reader") go to
// the core as lookup_msg, and the core's messages come back through __zvLookupSend. The page
// here may be another program's, so no other interface is put into it.
if (!Object.prototype.hasOwnProperty.call(window, "__zvLookup")) {
  Object.defineProperty(window, "__zvLookup", { value: true, writable: false });
  window.addEventListener("message", (event) => {
    const data = event.data;
    if (event.source !== window || !data || typeof data !== "object" || data.from !== "reader") {
      return;
    }
    let payload;
    try {
      payload = JSON.stringify({ msg: data });
    } catch (_) {
      return;
    }
    Promise.resolve()
      .then(() => __zvPost("lookup_msg", payload, {}))
      .catch(() => {});
  });
  Object.defineProperty(window, "__zvLookupSend", {
    value: (message) => {
      window.postMessage(Object.assign({ from: "host" }, message), window.location.origin);
    },
    writable: false,
  });
}
