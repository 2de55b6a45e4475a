// Global-shortcut accelerators: built from a key press, and shown in the platform's words.
// "Command" stands for the Super key on Linux. WebKitGTK names the Super key's own press
// ("Super", code "OSLeft") but sets no modifier flag (metaKey, getModifierState) on the keys
// pressed with it, so there the caller follows the Super key itself and says whether it is held.

const NAMED_CODES = new Set([
  "Space", "Enter", "Tab", "Backspace", "Delete", "Home", "End", "PageUp", "PageDown",
]);

const CODE_KEYS = Object.freeze({
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backquote: "`",
});

export const MODIFIERS = Object.freeze(["Command", "Control", "Alt", "Shift"]);

const GLYPHS = Object.freeze({ Command: "⌘", Control: "⌃", Alt: "⌥", Shift: "⇧" });
// Older settings may spell modifiers the other ways accelerators allow.
const LINUX_NAMES = Object.freeze({
  Command: "Super",
  Cmd: "Super",
  Super: "Super",
  Control: "Ctrl",
  Ctrl: "Ctrl",
  CommandOrControl: "Ctrl",
  CmdOrCtrl: "Ctrl",
  Alt: "Alt",
  Option: "Alt",
  Shift: "Shift",
});

const FUNCTION_KEY = /^F([1-9][0-9]?)$/;
// Engines have called the Super (Windows) key OS and Meta.
const SUPER_CODES = new Set(["OSLeft", "OSRight", "MetaLeft", "MetaRight"]);

export const isSuperCode = (code) => SUPER_CODES.has(code);

// The key of a physical key code, or "" for a code no accelerator can name.
export function keyOfCode(code) {
  if (typeof code !== "string") return "";
  if (NAMED_CODES.has(code)) return code;
  if (Object.hasOwn(CODE_KEYS, code)) return CODE_KEYS[code];
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (FUNCTION_KEY.test(code)) return code;
  return "";
}

// The accelerator of a key press, or "" when the press does not make one (only modifiers,
// or a plain key with at most Shift: such a shortcut would swallow ordinary typing). On Linux
// "Command" comes from superHeld alone, never from the meta flag.
export function acceleratorFromEvent(event, { platform, superHeld = false } = {}) {
  const key = keyOfCode(event.code);
  if (!key) return "";
  const held = {
    Command: platform === "linux" ? superHeld : !!event.metaKey,
    Control: !!event.ctrlKey,
    Alt: !!event.altKey,
    Shift: !!event.shiftKey,
  };
  if (!held.Command && !held.Control && !held.Alt && !FUNCTION_KEY.test(key)) return "";
  return [...MODIFIERS.filter((m) => held[m]), key].join("+");
}

// Splits an accelerator into its modifiers and key; the key "+" survives the split.
function partsOf(accelerator) {
  const parts = accelerator.split("+");
  if (accelerator.endsWith("++")) return [...parts.slice(0, -2), "+"];
  return parts;
}

// An accelerator names its key by where a US keyboard prints it; `labels` (from the core) give
// what the user's own layout prints on that key ("Y" → "Z" on a German one), and are shown.
export function prettyShortcut(accelerator, platform, labels = {}) {
  if (!accelerator) return "";
  const parts = partsOf(accelerator);
  const key = parts.pop();
  const label = labels && Object.hasOwn(labels, key) ? labels[key] : key;
  if (platform === "linux") {
    return [...parts.map((p) => (Object.hasOwn(LINUX_NAMES, p) ? LINUX_NAMES[p] : p)), label].join("+");
  }
  return [...parts.map((p) => (Object.hasOwn(GLYPHS, p) ? GLYPHS[p] : p)), label].join("");
}
