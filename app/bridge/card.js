// The card window's bridge object.
Object.defineProperty(window, "cardApi", {
  value: Object.freeze({
    onShow: (callback) => {
      window.__zv.on("card:show", callback);
    },
    ready: () => window.__zv.send("card:ready"),
    size: (token, width, height) => window.__zv.send("card:size", { token, width, height }),
    mark: (token, action) => window.__zv.send("card:mark", { token, action }),
    speak: (token) => window.__zv.send("card:speak", { token }),
  }),
  enumerable: false,
  writable: false,
  configurable: false,
});
