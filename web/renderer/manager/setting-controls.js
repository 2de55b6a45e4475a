// The controls of the pages that change settings (the overlay's settings and a book's reading
// settings): each control is bound to one settings key, starts at its value, sends its changes
// and follows the changes that arrive from elsewhere.

import { h, toggle, segmented, slider, select } from "./dom.js";
import { shortcutRecorder } from "./shortcut-recorder.js";

export const IDLE_CHOICES = [
  [0, "不暂停"],
  [5, "5 分钟"],
  [10, "10 分钟"],
  [20, "20 分钟"],
  [30, "30 分钟"],
  [60, "1 小时"],
];

// One line of a settings section: title and description on the left, the control on the right.
export function settingRow(title, description, control, extra) {
  return h(
    "div",
    { class: "set-row" },
    h("div", { class: "set-text" }, h("div", { class: "set-title" }, title), description ? h("div", { class: "set-desc" }, description) : null, extra),
    control ? h("div", { class: "set-control" }, control) : null,
  );
}

// `get` reads the settings as they stand, `change` sends a patch of them; `api` and `env` (the
// snapshot's environment as it stands: the platform, the keys' labels in the user's layout)
// serve the shortcut recorders.
export function createSettingControls({ get, change, api, env }) {
  const controls = {};
  const bind = (key, el) => (controls[key] = el);
  const send = (key) => (v) => change({ [key]: v });
  return {
    toggle: (key, label) => bind(key, toggle(get()[key], send(key), label)),
    segmented: (key, options) => bind(key, segmented(options, get()[key], send(key))),
    // `toControl` and `fromControl` convert when the slider's scale is not the setting's.
    slider(key, opts) {
      const el = slider({
        ...opts,
        value: opts.toControl ? opts.toControl(get()[key]) : get()[key],
        onInput: (v) => change({ [key]: opts.fromControl ? opts.fromControl(v) : v }),
      });
      el.toControl = opts.toControl;
      return bind(key, el);
    },
    // A list's value comes back as text; `fromControl` gives it the setting's type.
    select: (key, options, label, fromControl = (v) => v) =>
      bind(key, select(options, get()[key], (v) => change({ [key]: fromControl(v) }), label)),
    // `ok` tells whether the desktop took the shortcut.
    shortcut: (key, ok) =>
      shortcutRecorder({
        api,
        platform: env().platform,
        labels: () => env().keyLabels,
        get: () => get()[key],
        ok,
        onChange: send(key),
      }),
    // Moves the controls of these keys to the settings' current values.
    show(keys) {
      for (const key of keys) {
        const control = controls[key];
        if (control) control.set(control.toControl ? control.toControl(get()[key]) : get()[key]);
      }
    },
  };
}
