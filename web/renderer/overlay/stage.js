// The overlay page's state and behaviour: lanes, flying items, hover, speak-on-rest and
// notices. It never touches the DOM itself; it drives a view (dom-view.js in the page, a fake
// in the tests) and reads time only from the view's animations and the given timers.
//
// The view offers:
//   stageSize() -> {width, height}
//   setLook(settings)                        item size and opacity variables
//   buildItem(look, content) -> element      appended to the stage, unmoved
//   measure(element) -> {width, height, parts: {word, back?, example?: {left, width}}}
//   setStyle(element, style)                 "pill" or "outline"
//   setClass(element, name, on)
//   fly(element, {from, to, top, duration}) -> animation (linear, holding its ends)
//   reveal(element, part, duration) -> animation
//   marker(element, duration) -> animation   no visible effect; a timer that pauses
//   removeItem(element)
//   showNotice(text), hideNotice()
// Animations behave like Web Animations: currentTime, playState, pause(), play(), cancel(),
// onfinish.

import { flightOf, flightSpeed, partReports, rectOf } from "./flight.js";
import {
  HIT_PAD,
  cardZone,
  contains,
  hitTest,
  pointOf,
  rectFromMessage,
  widen,
} from "./hover.js";
import { colorFor, itemContent } from "./item-text.js";
import { itemTop, laneSpan, layoutLanes, pickLanes, reoccupyLanes } from "./lanes.js";

export const HOVER_DELAY_MS = 160;
export const STALE_MS = 30000;
export const NOTICE_MS = 2800;
export const LEAVE_MS = 240;

export function createStage({ api, view, timers, random, palette, bandRect = () => null }) {
  let settings = null;
  let lanes = [];
  let laneHeight = 0;
  const items = new Set();
  let hover = null;
  let pending = null;
  let spoken = null;
  let lastPoint = null;
  let noticeTimer = null;

  const elapsed = (item) => item.movement.currentTime;
  const rectNow = (item) => rectOf(item, elapsed(item));
  const rightEdge = (item) => rectNow(item).right;

  function pauseAnimation(animation) {
    if (animation.playState === "running") animation.pause();
  }

  // Only paused animations resume: playing a finished one would start it over.
  function resumeAnimation(animation) {
    if (animation.playState === "paused") animation.play();
  }

  function pauseAll() {
    for (const item of items) {
      pauseAnimation(item.movement);
      item.extras.forEach(pauseAnimation);
    }
  }

  function resumeAll() {
    for (const item of items) {
      if (!item.leaving) resumeAnimation(item.movement);
      item.extras.forEach(resumeAnimation);
    }
  }

  function layout() {
    if (!settings) return;
    ({ laneHeight, lanes } = layoutLanes(view.stageSize().height, settings));
    reoccupyLanes(lanes, laneHeight, items, rightEdge);
  }

  function laneConditions(stageWidth, speed) {
    const tailOf = (lane) => lane.tail && { right: rightEdge(lane.tail), speed: lane.tail.speed };
    return {
      lanes: lanes.map((lane) => ({ top: lane.top, tail: tailOf(lane) })),
      conditions: { stageWidth, speed, minGap: settings.fontSize * 2, band: bandRect() },
    };
  }

  function addPartReports(item, parts, stageWidth) {
    const reveal = settings.content === "reveal";
    const timing = { stageWidth, speed: item.speed, duration: item.duration, reveal };
    for (const { part, at } of partReports(parts, timing)) {
      const marker = view.marker(item.element, at);
      item.extras.add(marker);
      marker.onfinish = () => {
        item.extras.delete(marker);
        if (items.has(item)) api.part(item.card.id, part);
      };
    }
  }

  function addReveals(item, content) {
    if (settings.content !== "reveal") return;
    for (const part of ["back", "example"]) {
      if (content[part]) item.extras.add(view.reveal(item.element, part, item.duration));
    }
  }

  function spawn(card) {
    if (!settings || hover) return;
    const content = itemContent(card, settings);
    const look = {
      style: settings.style,
      color: colorFor(settings.colorMode, card.color, palette, random),
      noDot: settings.colorMode === "white",
    };
    const element = view.buildItem(look, content);
    const stageWidth = view.stageSize().width;
    const size = view.measure(element);
    const speed = flightSpeed(settings.speed, random());
    const span = laneSpan(size.height, laneHeight, lanes.length);
    const taken = laneConditions(stageWidth, speed);
    const first = pickLanes(taken.lanes, laneHeight, span, taken.conditions, random);
    if (first < 0) {
      view.removeItem(element);
      return;
    }
    const item = {
      card,
      element,
      lanes: Array.from({ length: span }, (_, i) => first + i),
      top: itemTop(lanes[first].top, span, laneHeight, size.height),
      width: size.width,
      height: size.height,
      speed,
      ...flightOf(stageWidth, size.width, speed),
      movement: null,
      extras: new Set(),
      leaving: false,
      leaveTimer: null,
    };
    item.movement = view.fly(element, {
      from: stageWidth,
      to: -size.width,
      top: item.top,
      duration: item.duration,
    });
    item.movement.onfinish = () => remove(item);
    addReveals(item, content);
    addPartReports(item, size.parts, stageWidth);
    for (const index of item.lanes) lanes[index].tail = item;
    items.add(item);
    api.shown(card.id);
  }

  function remove(item) {
    if (!items.delete(item)) return;
    for (const lane of lanes) {
      if (lane.tail === item) lane.tail = null;
    }
    if (pending && pending.item === item) cancelPending();
    if (hover && hover.item === item) endHover();
    if (spoken === item) spoken = null;
    if (item.leaveTimer !== null) timers.clearTimeout(item.leaveTimer);
    for (const animation of item.extras) animation.cancel();
    item.extras.clear();
    item.movement.onfinish = null;
    item.movement.cancel();
    view.removeItem(item.element);
    api.gone(item.card.id);
  }

  function leave(item) {
    if (!items.has(item) || item.leaving) return;
    item.leaving = true;
    pauseAnimation(item.movement);
    view.setClass(item.element, "is-leaving", true);
    item.leaveTimer = timers.setTimeout(() => remove(item), LEAVE_MS);
  }

  function cancelPending() {
    if (!pending) return;
    timers.clearTimeout(pending.timer);
    pending = null;
  }

  function startStaleTimer() {
    hover.stale = timers.setTimeout(endHover, STALE_MS);
  }

  function startHover(item, point) {
    pauseAll();
    view.setClass(item.element, "is-hover", true);
    const anchor = rectNow(item);
    hover = { item, zones: [widen(anchor, HIT_PAD)], stale: null };
    startStaleTimer();
    api.hoverStart({ card: item.card, anchor, x: point.x });
  }

  function endHover() {
    if (!hover) return;
    const { item, stale } = hover;
    hover = null;
    timers.clearTimeout(stale);
    view.setClass(item.element, "is-hover", false);
    resumeAll();
    api.hoverEnd();
  }

  function onRest(item) {
    pending = null;
    if (!items.has(item) || !lastPoint) return;
    if (!contains(widen(rectNow(item), HIT_PAD), lastPoint)) return;
    if (settings.hover) {
      startHover(item, lastPoint);
    } else if (settings.speakOnHover === true) {
      spoken = item;
      api.speak(item.card.id);
    }
  }

  function onCursor(message) {
    lastPoint = pointOf(message);
    if (!settings || (!settings.hover && !settings.speakOnHover)) return;
    if (!lastPoint) {
      cancelPending();
      endHover();
      spoken = null;
      return;
    }
    if (hover) {
      if (hover.zones.some((zone) => contains(zone, lastPoint))) {
        timers.clearTimeout(hover.stale);
        startStaleTimer();
        return;
      }
      endHover();
    }
    const item = hitTest(items, lastPoint, rectNow);
    if (!item) {
      cancelPending();
      spoken = null;
      return;
    }
    if ((pending && pending.item === item) || spoken === item) return;
    cancelPending();
    spoken = null;
    pending = { item, timer: timers.setTimeout(() => onRest(item), HOVER_DELAY_MS) };
  }

  function onCardRect(message) {
    const card = rectFromMessage(message);
    if (!hover || !card) return;
    hover.zones = [hover.zones[0], cardZone(rectNow(hover.item), card)];
  }

  function onHoverDismiss(message) {
    const item = hover ? hover.item : null;
    endHover();
    if (item && message != null && message.remove === true) leave(item);
  }

  function onDismiss(message) {
    const id = message != null ? message.id : undefined;
    for (const item of [...items]) {
      if (item.card.id !== id) continue;
      if (hover && hover.item === item) endHover();
      leave(item);
    }
  }

  function applySettings(next) {
    settings = next;
    view.setLook(settings);
    for (const item of items) {
      view.setStyle(item.element, settings.style);
      const size = view.measure(item.element);
      item.width = size.width;
      item.height = size.height;
    }
    layout();
    if (!settings.hover) endHover();
    if (!settings.hover && !settings.speakOnHover) {
      cancelPending();
      spoken = null;
    }
  }

  function onNotice(message) {
    const text = message != null && typeof message.text === "string" ? message.text : "";
    view.showNotice(text);
    if (noticeTimer !== null) timers.clearTimeout(noticeTimer);
    noticeTimer = timers.setTimeout(() => {
      noticeTimer = null;
      view.hideNotice();
    }, NOTICE_MS);
  }

  // The reading band came up: items on its strip make way.
  function onBandActivate(band) {
    if (band == null) return;
    for (const item of [...items]) {
      if (item.top < band.bottom && item.top + item.height > band.top) leave(item);
    }
  }

  // The page goes away: every item still on stage is reported gone.
  function clear() {
    for (const item of [...items]) remove(item);
  }

  return {
    applySettings,
    spawn,
    onCursor,
    onCardRect,
    onHoverDismiss,
    onDismiss,
    onNotice,
    onBandActivate,
    layout,
    clear,
  };
}
