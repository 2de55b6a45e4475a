// The overlay page: cards fly across a transparent, click-through window. The core decides
// which card flies and when; this page decides where, and sees the cursor only through the
// positions the core sends.
//
// Driving the page from a test: the page talks only to `window.overlayApi`, read once when this
// module runs. Define a fake before it runs, either as a WebKit user script injected at
// document start (as the shell injects the real bridge) or as a classic script on a test copy
// of index.html placed before the module script. The fake needs:
//   onSettings, onEnv, onSpawn, onCursor, onCardRect, onHoverDismiss, onDismiss, onNotice,
//   onBook, onBookSegment, onBookPin: each takes one callback; keep it, and call it to push an event;
//   ready(), shown(id), gone(id), part(id, part), hoverStart({card, anchor, x}), hoverEnd(),
//   speak(id), bookNext, bookShown, bookDone, bookHold: record the calls.
// The page calls ready() once every listener is registered; push a full settings object
// through the onSettings callback first (nothing flies before), then card payloads through
// onSpawn and {x, y} positions (or null) through onCursor.

import { DECK_COLORS } from "../../shared/defaults.js";
import { fillReading } from "../../shared/pitch.js";
import { createBookLane } from "./book-lane.js";
import { createDomView } from "./dom-view.js";
import { createStage } from "./stage.js";

function startOverlayPage(api) {
  const view = createDomView({ document, stage: document.getElementById("stage"), fillReading });
  let band = null;
  const stage = createStage({
    api,
    view,
    timers: {
      setTimeout: (callback, ms) => window.setTimeout(callback, ms),
      clearTimeout: (id) => window.clearTimeout(id),
    },
    random: Math.random,
    palette: DECK_COLORS,
    bandRect: () => (band ? band.rect() : null),
  });
  band = createBookLane({ api, host: document.body, onActivate: stage.onBandActivate });

  api.onSettings((settings) => {
    stage.applySettings(settings);
    band.applySettings(settings);
  });
  api.onEnv((env) => band.applyEnv(env));
  api.onSpawn(stage.spawn);
  api.onCursor((point) => {
    band.onCursor(point);
    stage.onCursor(point);
  });
  api.onCardRect(stage.onCardRect);
  api.onHoverDismiss(stage.onHoverDismiss);
  api.onDismiss(stage.onDismiss);
  api.onNotice(stage.onNotice);
  api.onBook((state) => band.setState(state));
  api.onBookSegment((segment) => band.addSegment(segment));
  api.onBookPin((pin) => band.setPin(pin));

  window.addEventListener("resize", stage.layout);
  window.addEventListener("pagehide", stage.clear);
  api.ready();
}

startOverlayPage(window.overlayApi);
