import assert from "node:assert/strict";
import { afterEach, beforeEach, test } from "node:test";

import { FakeElement, fakeDocument, made } from "./fake-page.js";

// The manager's element kit listens to its document and window as it loads.
globalThis.document = fakeDocument();
globalThis.window = { addEventListener() {} };
const { createPreview } = await import("../renderer/manager/settings-preview.js");

const SETTINGS = {
  colorMode: "deck", content: "reveal", maxChars: 40, showReading: true, showExample: true,
  style: "plain", fontSize: 20, speed: 120, opacity: 0.9,
};

beforeEach(() => {
  made.length = 0;
  globalThis.document = fakeDocument();
  globalThis.Node = FakeElement;
});
afterEach(() => {
  delete globalThis.document;
  delete globalThis.Node;
});

// Each change of a setting builds the preview again while the user drags a slider: the cards of
// every earlier build must let go of their animations, or the manager's process keeps them all.
test("a rebuilt or stopped settings preview lets go of every animation it ran", () => {
  const preview = createPreview();
  const released = (a) => a.cancelled && a.timeline === null && a.onfinish === null;
  preview.build(SETTINGS);
  const first = made.slice();
  assert.ok(first.length > 0);
  preview.build({ ...SETTINGS, fontSize: 24 });
  assert.deepEqual(first.filter((a) => !released(a)), []);
  assert.ok(made.length > first.length);
  preview.stop();
  assert.deepEqual(made.filter((a) => !released(a)), []);
});
