// The reading band: a book's segments scroll across one strip of the screen, right to left.
// The band pulls: it asks the core for the next segment once the space behind the last one has
// opened, and reports each segment shown and gone, which is how the core knows the position.
// The window takes no mouse events; the core sends the cursor and the band sees a hover itself.

import { DESKTOP_TEXT } from "../../shared/desktop-text.js";
import { prettyShortcut } from "../../shared/shortcuts.js";
import { releaseAnimation } from "../shared/animations.js";
import { applyBookStyle, bookSpeed, buildBookItem } from "../shared/book-item.js";

export const GAP_EM = 1.6;
export const PARA_GAP_EM = 3.6;
export const PARK_AT = 0.05;
export const HOVER_DELAY_MS = 180;
export const HIT_PAD = 6;
const HIDE_AFTER_MS = 300;
const MIN_SPEED = 10;

// A shortcut names its key by the key's US place: the hint shows what the user's layout prints
// on that key (the core's key labels), as every other page does.
function resumeText(settings, keyLabels) {
  const shortcut = settings && settings.shortcutBookToggle;
  return shortcut ? `按 ${prettyShortcut(shortcut, "linux", keyLabels)} 继续` : `点${DESKTOP_TEXT.statusIcon} → 读书 → 继续读`;
}

function dropItem(item) {
  releaseAnimation(item.anim);
  releaseAnimation(item.marker);
  item.el.remove();
}

export function createBookLane({ api, host, onActivate }) {
  const doc = host.ownerDocument;
  const root = doc.createElement("div");
  root.className = "book";
  root.hidden = true;
  const track = doc.createElement("div");
  track.className = "book-track";
  const bar = doc.createElement("div");
  bar.className = "book-bar";
  const hint = doc.createElement("div");
  hint.className = "book-hint";
  root.append(track, bar, hint);
  host.append(root);

  let settings = null;
  let keyLabels = {};
  let active = false;
  let paused = false;
  let held = false;
  let holdTimer = null;
  let holdAnnounce = 0;
  let pinned = false;
  let lookupNote = null;
  let hintKind = null;
  let session = 0;
  let items = [];
  let waiting = false;
  let wantNext = false;
  let fresh = false;
  let count = 0;
  let hideTimer = null;

  const frozen = () => paused || held || pinned;

  function rect() {
    if (!active) return null;
    const box = root.getBoundingClientRect();
    return { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
  }

  function hintText() {
    const resume = resumeText(settings, keyLabels);
    if (paused && hintKind === "idle") return `好一会儿没有操作，先停在这儿了 · ${resume}`;
    if (paused && hintKind === "away") return `你离开了一会儿，先停在这儿了 · ${resume}`;
    if (paused) return `已暂停 · ${resume}`;
    if (pinned) return "已停住 · 在小窗里点一个词、圈一段就有解释 · 鼠标移开就接着滚";
    if (held && lookupNote === "offline") return "已停住 · 鼠标移开就接着滚 · Quorvel没开，查不了词";
    if (held) return "已停住 · 鼠标移开就接着滚";
    if (hintKind === "nudge") return "还在读吗？动一下鼠标或者按一下键盘，就接着滚";
    return null;
  }

  function updateHint() {
    const text = hintText();
    if (text !== null) hint.textContent = text;
    hint.classList.toggle("is-on", active && text !== null);
  }

  function request(force) {
    if (!active || waiting) return;
    if (frozen() && !force) {
      wantNext = true;
      return;
    }
    waiting = true;
    api.bookNext(session);
  }

  function clearItems() {
    for (const item of items) dropItem(item);
    items = [];
  }

  function applyMotion() {
    for (const item of items) {
      if (frozen()) {
        item.anim.pause();
        if (!item.asked) item.marker.pause();
      } else {
        item.anim.play();
        if (!item.asked) item.marker.play();
      }
    }
    if (!frozen() && wantNext) {
      wantNext = false;
      request(false);
    }
    updateHint();
  }

  // Where an item stands is read from its animation's clock, not from its box: an animation
  // that has not started yet leaves its element at the band's left edge, so a segment that has
  // only just come in at the right would be taken as on show.
  function itemLeft(item) {
    if (!(item.duration > 0)) return -item.width;
    const progress = Math.min(1, Math.max(0, (item.anim.currentTime || 0) / item.duration));
    return item.from - (item.from + item.width) * progress;
  }

  function heldSeqs() {
    const bandWidth = track.clientWidth;
    return items
      .filter((item) => !item.seg.end)
      .filter((item) => {
        const left = itemLeft(item);
        return left + item.width > 4 && left < bandWidth - 4;
      })
      .map((item) => item.seg.seq)
      .sort((a, b) => a - b);
  }

  // A pause lands only at the band's next frame, which a busy machine can put off for a while:
  // the segments on show are read once every animation has stopped, or the popup would be
  // offered a set that the band, once still, no longer shows.
  function announceHold() {
    const announce = ++holdAnnounce;
    const stopped = items.map((item) => item.anim.ready.catch(() => null));
    Promise.all(stopped).then(() => {
      if (!held || announce !== holdAnnounce) return;
      const box = root.getBoundingClientRect();
      api.bookHold(session, { held: true, band: { top: box.top, bottom: box.bottom }, seqs: heldSeqs() });
    });
  }

  function setHeld(value) {
    if (holdTimer !== null) {
      clearTimeout(holdTimer);
      holdTimer = null;
    }
    if (held === value) return;
    held = value;
    if (!held) lookupNote = null;
    applyMotion();
    if (held) announceHold();
    else api.bookHold(session, { held: false });
  }

  function turnOff() {
    if (!active) return;
    active = false;
    paused = false;
    waiting = false;
    wantNext = false;
    hintKind = null;
    setHeld(false);
    pinned = false;
    lookupNote = null;
    clearItems();
    root.classList.remove("is-on");
    updateHint();
    hideTimer = setTimeout(() => {
      hideTimer = null;
      if (!active) root.hidden = true;
    }, HIDE_AFTER_MS);
  }

  function setState(state) {
    if (!state || !state.active) {
      turnOff();
      return;
    }
    const wasOff = !active;
    active = true;
    paused = Boolean(state.paused);
    hintKind = state.hint || null;
    if (wasOff) {
      if (hideTimer !== null) {
        clearTimeout(hideTimer);
        hideTimer = null;
      }
      root.hidden = false;
      void root.offsetWidth;
      root.classList.add("is-on");
      if (onActivate) onActivate(rect());
    }
    if (state.session !== session) {
      pinned = false;
      session = state.session;
      clearItems();
      waiting = false;
      wantNext = false;
      fresh = true;
      count = 0;
      request(true);
    }
    applyMotion();
  }

  function segmentElement(seg) {
    if (seg.end) {
      const el = doc.createElement("div");
      el.className = "book-item end";
      el.textContent = `—— ${seg.title ? `《${seg.title}》` : ""}读完了 ——`;
      return el;
    }
    let alt = false;
    if (settings.bookAlternate === true && !seg.head) {
      alt = count % 2 === 1;
      count += 1;
    }
    const el = buildBookItem(seg, settings, { alt });
    el.dataset.seq = String(seg.seq);
    return el;
  }

  function addSegment(seg) {
    if (!active || !settings || !seg || seg.session !== session) return;
    waiting = false;
    const el = segmentElement(seg);
    track.append(el);
    const stageWidth = track.clientWidth;
    const width = el.getBoundingClientRect().width;
    const speed = Math.max(MIN_SPEED, bookSpeed(settings));
    const duration = ((stageWidth + width) / speed) * 1000;
    const anim = el.animate(
      [{ transform: `translateX(${stageWidth}px)` }, { transform: `translateX(${-width}px)` }],
      { duration, easing: "linear", fill: "forwards" },
    );
    const gap = settings.bookFontSize * (seg.paraEnd || seg.head ? PARA_GAP_EM : GAP_EM);
    const askAt = Math.max(1, ((width + gap) / speed) * 1000);
    const marker = el.animate([], { duration: askAt });
    const item = { seg, el, anim, marker, asked: false, from: stageWidth, width, duration };
    items.push(item);
    marker.onfinish = () => {
      if (!items.includes(item) || item.asked) return;
      item.asked = true;
      if (!seg.end) request(false);
    };
    anim.onfinish = () => {
      const at = items.indexOf(item);
      if (at >= 0) items.splice(at, 1);
      dropItem(item);
      api.bookDone(session, seg.seq);
    };
    if (fresh && frozen()) {
      const parkedAt = ((stageWidth * (1 - PARK_AT)) / speed) * 1000;
      anim.currentTime = parkedAt;
      if (parkedAt >= askAt) {
        item.asked = true;
        marker.cancel();
        if (!seg.end) wantNext = true;
      } else {
        marker.currentTime = parkedAt;
      }
    }
    fresh = false;
    if (frozen()) {
      anim.pause();
      if (!item.asked) marker.pause();
    }
    if (typeof seg.progress === "number" && Number.isFinite(seg.progress)) {
      bar.style.width = `${Math.min(100, Math.max(0, seg.progress * 100))}%`;
    }
    api.bookShown(session, seg.seq);
    if (held) announceHold();
  }

  function setPin(state) {
    pinned = active && Boolean(state) && state.pinned === true;
    lookupNote = (state && state.note) || null;
    applyMotion();
  }

  function onCursor(point) {
    if (!active || !settings || !settings.hover || !point) {
      setHeld(false);
      return;
    }
    const box = root.getBoundingClientRect();
    const inside =
      point.x >= box.left && point.x <= box.right && point.y >= box.top - HIT_PAD && point.y <= box.bottom + HIT_PAD;
    if (!inside) {
      setHeld(false);
      return;
    }
    if (held || holdTimer !== null) return;
    holdTimer = setTimeout(() => {
      holdTimer = null;
      if (active) setHeld(true);
    }, HOVER_DELAY_MS);
  }

  function applySettings(next) {
    settings = next;
    applyBookStyle(root, settings);
    if (!settings.hover) setHeld(false);
    updateHint();
  }

  function applyEnv(env) {
    keyLabels = (env && env.keyLabels) || {};
    updateHint();
  }

  return { applySettings, applyEnv, setState, addSegment, setPin, onCursor, rect };
}
