// Records a global shortcut from the next key press. While recording, the registered global
// shortcuts are released so that pressing the current one does not fire it.

import { acceleratorFromEvent, isSuperCode, prettyShortcut } from "../../shared/shortcuts.js";
import { h } from "./dom.js";

export const RECORDER_WARNING =
  "这个组合键注册失败：可能已被别的应用占用，或者和另一个快捷键设成一样的了。换一个试试。";

// `labels` gives what the user's keyboard layout prints on each key (the snapshot's keyLabels).
export function shortcutRecorder({ api, platform, get, ok, onChange, labels = () => ({}) }) {
  let recording = false;
  // Whether the Super key is down: the engine reports it only through its own presses.
  let superHeld = false;
  const button = h("button", { type: "button", class: "btn recorder" });
  const warn = h("p", { class: "warn" }, RECORDER_WARNING);

  const render = () => {
    button.classList.toggle("recording", recording);
    button.textContent = recording ? "按下新的组合键…" : prettyShortcut(get(), platform, labels()) || "未设置";
    warn.hidden = recording || !get() || ok() !== false;
  };
  const suspend = (flag) => {
    Promise.resolve()
      .then(() => api.suspendShortcut(flag))
      .catch(() => {});
  };
  const begin = () => {
    recording = true;
    suspend(true);
    render();
  };
  const stop = () => {
    if (!recording) return;
    recording = false;
    suspend(false);
    render();
  };

  button.addEventListener("click", () => (recording ? stop() : begin()));
  button.addEventListener("blur", () => {
    superHeld = false;
    stop();
  });
  button.addEventListener("keyup", (e) => {
    if (isSuperCode(e.code)) superHeld = false;
  });
  button.addEventListener("keydown", (e) => {
    if (isSuperCode(e.code)) superHeld = true;
    if (!recording) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === "Escape") {
      stop();
      return;
    }
    // The new value first, so that the button shows it as recording stops.
    if (e.code === "Backspace" || e.code === "Delete") {
      onChange("");
      stop();
      return;
    }
    const accelerator = acceleratorFromEvent(e, { platform, superHeld });
    if (!accelerator) return;
    onChange(accelerator);
    stop();
  });
  render();
  return { button, warn, render, stop };
}
