// Accelerators as the pages show them on this desktop: Ctrl, Alt, Shift and Super names
// joined with "+".

const NAMES = {
  CommandOrControl: "Ctrl",
  CmdOrCtrl: "Ctrl",
  Control: "Ctrl",
  Ctrl: "Ctrl",
  Command: "Super",
  Cmd: "Super",
  Super: "Super",
  Alt: "Alt",
  Option: "Alt",
  Shift: "Shift",
};

export function prettyShortcut(accelerator) {
  return String(accelerator || "")
    .split("+")
    .filter((part) => part !== "")
    .map((part) => NAMES[part] || part.toUpperCase())
    .join("+");
}
