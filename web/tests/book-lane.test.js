import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, mock, test } from "node:test";

import { prettyShortcut } from "../shared/shortcuts.js";
import { bookSpeed } from "../renderer/shared/book-item.js";
import { createBookLane } from "../renderer/overlay/book-lane.js";
import { animations, FakeElement, fakeDocument, made, settle, tick } from "./fake-page.js";

const SETTINGS = {
  bookFontSize: 20, bookRate: 300, bookSpacing: 0, bookPosition: "bottom", bookTheme: "dark",
  bookFont: "system", bookWordGap: false, bookEmphasis: false, bookAlternate: false, bookRuby: true,
  hover: true, shortcutBookToggle: "CommandOrControl+Shift+B",
};

describe("reading band", () => {
  let sent;
  let band;
  let host;
  beforeEach(() => {
    mock.timers.enable({ apis: ["setTimeout"] });
    animations.clear();
    made.length = 0;
    globalThis.document = fakeDocument();
    sent = [];
    const api = {
      bookNext: (session) => sent.push(["next", session]),
      bookShown: (session, seq) => sent.push(["shown", seq]),
      bookDone: (session, seq) => sent.push(["done", seq]),
      bookHold: (session, hold) => sent.push(["hold", hold.held, hold.seqs]),
    };
    host = new FakeElement(globalThis.document, "body");
    band = createBookLane({ api, host });
    band.applySettings(SETTINGS);
  });
  afterEach(() => {
    mock.timers.reset();
    delete globalThis.document;
  });
  const seg = (seq, extra = {}) => ({ session: 1, seq, text: "Hi.", lang: "en-US", ...extra });

  test("a new session asks at once, even paused, and each segment asks when it is fully in", () => {
    band.setState({ active: true, session: 1, paused: true, hint: "idle" });
    assert.deepEqual(sent, [["next", 1]]);
    band.addSegment(seg(1));
    assert.deepEqual(sent.slice(1), [["shown", 1]]);
    // Parked near the left edge while paused: it already passed its asking time.
    band.setState({ active: true, session: 1, paused: false });
    assert.deepEqual(sent.at(-1), ["next", 1]);
  });

  test("the asking time is the width plus the gap at the band's speed; the end marker asks nothing", () => {
    band.setState({ active: true, session: 1, paused: false });
    band.addSegment(seg(1));
    const speed = bookSpeed(SETTINGS);
    const askMs = ((100 + 20 * 1.6) / speed) * 1000;
    tick(Math.floor(askMs) - 1);
    assert.equal(sent.filter(([kind]) => kind === "next").length, 1);
    tick(2);
    assert.equal(sent.filter(([kind]) => kind === "next").length, 2);
    band.addSegment({ session: 1, seq: 2, end: true, title: "T" });
    tick(100000);
    assert.equal(sent.filter(([kind]) => kind === "next").length, 2);
    assert.deepEqual(
      sent.filter(([kind]) => kind === "done"),
      [["done", 1], ["done", 2]],
    );
  });

  test("segments of another session or before the band is on are dropped", () => {
    band.addSegment(seg(1));
    band.setState({ active: true, session: 2, paused: false });
    band.addSegment(seg(1));
    assert.deepEqual(sent, [["next", 2]]);
  });

  test("a cursor must rest 180 ms to hold the band; leaving releases it once", async () => {
    band.setState({ active: true, session: 1, paused: false });
    band.addSegment(seg(1));
    band.onCursor({ x: 50, y: 750 });
    tick(179);
    band.onCursor({ x: 50, y: 500 });
    tick(500);
    await settle();
    assert.equal(sent.filter(([kind]) => kind === "hold").length, 0);
    band.onCursor({ x: 50, y: 786 });
    tick(180);
    await settle();
    assert.deepEqual(sent.at(-1), ["hold", true, [1]]);
    band.onCursor(null);
    band.onCursor(null);
    assert.deepEqual(
      sent.filter(([kind]) => kind === "hold").map(([, held]) => held),
      [true, false],
    );
  });

  // At 100 px/s a segment shows once it has come 4 px in, 40 ms after it entered.
  const entries = [
    { name: "a segment that has only just come in is not held", enteredBefore: 1, landsAfter: 0, held: [1] },
    { name: "one that comes in while the pause lands is", enteredBefore: 10, landsAfter: 60, held: [1, 2] },
  ];
  for (const { name, enteredBefore, landsAfter, held } of entries) {
    test(`${name}: the hold names what the band shows once still`, async () => {
      band.setState({ active: true, session: 1, paused: false });
      band.addSegment(seg(1));
      tick(1000);
      band.onCursor({ x: 50, y: 750 });
      tick(180 - enteredBefore);
      band.addSegment(seg(2));
      tick(enteredBefore + landsAfter);
      await settle();
      assert.deepEqual(sent.filter(([kind]) => kind === "hold"), [["hold", true, held]]);
    });
  }

  // The shortcut is stored by the key's US place; a German layout prints Z where a US one has Y.
  test("a paused band names its shortcut by the layout's label, anew at each change", () => {
    const hint = () => host.children[0].children.find((el) => el.className === "book-hint").textContent;
    band.applySettings({ ...SETTINGS, shortcutBookToggle: "Control+Alt+Y" });
    band.setState({ active: true, session: 1, paused: true, hint: "idle" });
    assert.equal(hint(), "好一会儿没有操作，先停在这儿了 · 按 Ctrl+Alt+Y 继续");
    const changes = [
      [{ keyLabels: { Y: "Z", Z: "Y" } }, "已暂停 · 按 Ctrl+Alt+Z 继续"],
      [{ keyLabels: { Z: "W" } }, "已暂停 · 按 Ctrl+Alt+Y 继续"],
      [{ keyLabels: { Y: "Z" } }, "已暂停 · 按 Ctrl+Alt+Z 继续"],
      [{}, "已暂停 · 按 Ctrl+Alt+Y 继续"],
    ];
    band.setState({ active: true, session: 1, paused: true, hint: "user" });
    for (const [env, expected] of changes) {
      band.applyEnv(env);
      assert.equal(hint(), expected, JSON.stringify(env));
    }
    // With the shortcut cleared the hint sends the user to the tray icon's book menu.
    band.applySettings({ ...SETTINGS, shortcutBookToggle: "" });
    assert.equal(hint(), "已暂停 · 点托盘图标 → 读书 → 继续读");
  });

  // A segment goes by scrolling off, by the band closing or by a new book taking its place,
  // whether it had asked for the next one or was parked and paused.
  const departures = [
    { name: "scrolled off the band", go: () => tick(100000) },
    { name: "still on the band when it closes", go: () => band.setState({ active: false }) },
    { name: "on the band when another book opens", go: () => band.setState({ active: true, session: 2 }) },
    {
      name: "parked on a paused band that closes",
      paused: true,
      go: () => band.setState({ active: false }),
    },
  ];
  for (const { name, paused = false, go } of departures) {
    test(`a segment ${name} lets go of its animations`, () => {
      band.setState({ active: true, session: 1, paused });
      band.addSegment(seg(1));
      band.addSegment(seg(2, { paraEnd: true }));
      if (!paused) tick(1500);
      go();
      const kept = made.filter((a) => !a.cancelled || a.timeline !== null || a.onfinish !== null);
      assert.equal(made.length, 4);
      assert.deepEqual(kept, []);
    });
  }

  test("a hold let go before its pause lands is never announced", async () => {
    band.setState({ active: true, session: 1, paused: false });
    band.addSegment(seg(1));
    band.onCursor({ x: 50, y: 750 });
    mock.timers.tick(180);
    band.onCursor(null);
    tick(0);
    await settle();
    assert.deepEqual(sent.filter(([kind]) => kind === "hold"), [["hold", false, undefined]]);
  });
});

test("the slowest settings scroll just above the 10 px/s floor", () => {
  const speed = bookSpeed({ bookRate: 40, bookFontSize: 16, bookSpacing: 0 });
  assert.ok(speed > 10 && speed < 10.7);
});

test("shortcuts show the names of this desktop", () => {
  assert.equal(prettyShortcut("CommandOrControl+Shift+B", "linux"), "Ctrl+Shift+B");
  assert.equal(prettyShortcut("Command+Option+K", "linux"), "Super+Alt+K");
  assert.equal(prettyShortcut("", "linux"), "");
});
