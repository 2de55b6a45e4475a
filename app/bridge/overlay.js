// The overlay windows' bridge object.
{
  const listen = (channel) => (callback) => {
    window.__zv.on(channel, callback);
  };
  const sendOn =
    (channel, build) =>
    (...values) => {
      window.__zv.send(channel, ...build(...values));
    };
  Object.defineProperty(window, "overlayApi", {
    value: Object.freeze({
      onSettings: listen("overlay:settings"),
      onEnv: listen("overlay:env"),
      onSpawn: listen("overlay:spawn"),
      onCursor: listen("overlay:cursor"),
      onCardRect: listen("overlay:card-rect"),
      onHoverDismiss: listen("overlay:hover-dismiss"),
      onDismiss: listen("overlay:dismiss"),
      onNotice: listen("overlay:notice"),
      onBook: listen("overlay:book"),
      onBookSegment: listen("overlay:book-segment"),
      onBookPin: listen("overlay:book-pin"),
      ready: sendOn("overlay:ready", () => []),
      shown: sendOn("overlay:shown", (cardId) => [cardId]),
      gone: sendOn("overlay:gone", (cardId) => [cardId]),
      part: sendOn("overlay:part", (cardId, part) => [{ id: cardId, part }]),
      hoverStart: sendOn("overlay:hover-start", (payload) => [payload]),
      hoverEnd: sendOn("overlay:hover-end", () => []),
      speak: sendOn("overlay:speak", (cardId) => [cardId]),
      bookNext: sendOn("overlay:book-next", (session) => [{ session }]),
      bookShown: sendOn("overlay:book-shown", (session, seq) => [{ session, seq }]),
      bookDone: sendOn("overlay:book-done", (session, seq) => [{ session, seq }]),
      bookHold: sendOn("overlay:book-hold", (session, hold) => [{ session, ...hold }]),
    }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
}
