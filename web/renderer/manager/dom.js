// The manager views' element kit. User content always goes in as text, never as markup.

import { ICONS } from "./icons.js";

export { formatNumber } from "../../shared/numbers.js";

const SVG = "http://www.w3.org/2000/svg";

function append(el, child) {
  if (child === null || child === undefined || child === false) return;
  if (Array.isArray(child)) {
    for (const c of child) append(el, c);
    return;
  }
  el.append(child instanceof Node ? child : document.createTextNode(String(child)));
}

export function setStyle(el, styles) {
  for (const [name, value] of Object.entries(styles)) {
    if (name.startsWith("--")) el.style.setProperty(name, value);
    else el.style[name] = value;
  }
}

export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key === "class") el.className = value;
    else if (key === "style") setStyle(el, value);
    else if (key === "dataset") Object.assign(el.dataset, value);
    else if (key.startsWith("on") && typeof value === "function") {
      el.addEventListener(key.slice(2).toLowerCase(), value);
    } else if (key in el) el[key] = value;
    else el.setAttribute(key, value === true ? "" : value);
  }
  append(el, children);
  return el;
}

export function clear(el) {
  el.replaceChildren();
}

export function icon(name, size = 16) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", size);
  svg.setAttribute("height", size);
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", name === "more" ? "3" : "2");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.setAttribute("aria-hidden", "true");
  svg.classList.add("icon");
  for (const d of ICONS[name] || []) {
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", d);
    svg.append(path);
  }
  return svg;
}

export function button(label, { kind, iconName, onClick, title, disabled } = {}) {
  return h(
    "button",
    { type: "button", class: "btn" + (kind ? " " + kind : ""), title, disabled, onclick: onClick },
    iconName ? icon(iconName) : null,
    label ? h("span", null, label) : null,
  );
}

export function iconButton(name, title, onClick, kind) {
  return h(
    "button",
    {
      type: "button",
      class: "icon-btn" + (kind ? " " + kind : ""),
      title,
      "aria-label": title,
      onclick: onClick,
    },
    icon(name),
  );
}

// Modals -------------------------------------------------------------------------------------

const modals = [];

export function hasOpenModal() {
  return modals.length > 0;
}

const FOCUSABLE = "[autofocus], input[type=text], input:not([type]), input[type=search], textarea, select, .btn.primary";

export function openModal({ title, body, footer, width = 480, onClose }) {
  closeMenu();
  const previous = document.activeElement;
  let closed = false;
  const entry = {};
  const close = () => {
    if (closed) return;
    closed = true;
    backdrop.remove();
    modals.splice(modals.indexOf(entry), 1);
    if (onClose) onClose();
    if (previous && previous.isConnected && previous.focus) previous.focus();
  };
  entry.close = close;
  const dialog = h(
    "div",
    { class: "modal", role: "dialog", "aria-modal": "true", style: { width: width + "px" } },
    h("div", { class: "modal-head" }, h("h2", null, title), iconButton("x", "关闭", close)),
    h("div", { class: "modal-body" }, body),
    footer ? h("div", { class: "modal-foot" }, footer) : null,
  );
  const backdrop = h("div", { class: "modal-backdrop" }, dialog);
  let downOnBackdrop = false;
  backdrop.addEventListener("mousedown", (e) => {
    downOnBackdrop = e.target === backdrop;
  });
  backdrop.addEventListener("mouseup", (e) => {
    if (downOnBackdrop && e.target === backdrop) close();
    downOnBackdrop = false;
  });
  document.body.append(backdrop);
  modals.push(entry);
  const first = dialog.querySelector(FOCUSABLE);
  if (first) first.focus();
  return { close, el: dialog };
}

export function confirmDialog({ title, message, confirmLabel = "确定", danger = false }) {
  return new Promise((resolve) => {
    let answer = false;
    const footer = [
      button("取消", { onClick: () => modal.close() }),
      button(confirmLabel, {
        kind: danger ? "danger" : "primary",
        onClick: () => {
          answer = true;
          modal.close();
        },
      }),
    ];
    const modal = openModal({
      title,
      body: h("p", { class: "confirm-text" }, message),
      footer,
      width: 400,
      onClose: () => resolve(answer),
    });
    modal.el.querySelector(".modal-foot .btn:last-child").focus();
  });
}

// Menus and popovers -------------------------------------------------------------------------

// While a menu or popover is open the page under it takes no pointer, as under a desktop menu:
// no control there shows its tooltip or its hover over the open menu, the one that opened it
// included, and a click beside the menu only closes it.
let openPanel = null;

export function closeMenu() {
  if (!openPanel) return false;
  const panel = openPanel;
  openPanel = null;
  panel.remove();
  document.documentElement.classList.remove("menu-open");
  return true;
}

function place(panel, anchor) {
  const a = anchor.getBoundingClientRect();
  const width = panel.offsetWidth;
  const height = panel.offsetHeight;
  const left = Math.max(8, Math.min(a.left, window.innerWidth - width - 8));
  const below = a.bottom + 4;
  const top = below + height > window.innerHeight - 8 ? Math.max(8, a.top - height - 4) : below;
  setStyle(panel, { left: left + "px", top: top + "px" });
}

export function openPopover(anchor, content) {
  closeMenu();
  const panel = h("div", { class: "popover" }, content);
  document.body.append(panel);
  document.documentElement.classList.add("menu-open");
  place(panel, anchor);
  openPanel = panel;
  return panel;
}

export function openMenu(anchor, items) {
  const list = items.map((item) =>
    item === "separator"
      ? h("div", { class: "menu-sep" })
      : h(
          "button",
          {
            type: "button",
            class: "menu-item" + (item.danger ? " danger" : ""),
            onclick: () => {
              closeMenu();
              item.onClick();
            },
          },
          item.icon ? icon(item.icon) : null,
          h("span", null, item.label),
        ),
  );
  const panel = openPopover(anchor, list);
  panel.classList.add("menu");
  panel.setAttribute("role", "menu");
  return panel;
}

document.addEventListener(
  "mousedown",
  (e) => {
    if (openPanel && !openPanel.contains(e.target)) closeMenu();
  },
  true,
);
window.addEventListener("blur", () => closeMenu());
document.addEventListener("keydown", (e) => {
  if (e.key !== "Escape" || e.isComposing) return;
  if (closeMenu()) return;
  if (modals.length > 0) {
    e.preventDefault();
    modals[modals.length - 1].close();
  }
});

// Toasts -------------------------------------------------------------------------------------

let toastHost = null;

export function toast(message, { kind = "info", action, duration = 3200 } = {}) {
  if (!toastHost || !toastHost.isConnected) {
    toastHost = h("div", { class: "toast-host", role: "status" });
    document.body.append(toastHost);
  }
  const note = h("div", { class: "toast " + kind }, h("span", null, message));
  const remove = () => note.remove();
  if (action) {
    note.append(
      h(
        "button",
        {
          type: "button",
          class: "toast-action",
          onclick: () => {
            remove();
            action.onClick();
          },
        },
        action.label,
      ),
    );
  }
  toastHost.append(note);
  setTimeout(remove, action ? Math.max(6000, duration) : duration);
  return note;
}

// Form controls ------------------------------------------------------------------------------

export function toggle(checked, onChange, label) {
  const input = h("input", {
    type: "checkbox",
    role: "switch",
    checked: !!checked,
    "aria-label": label,
    onchange: () => onChange(input.checked),
  });
  const el = h("label", { class: "switch", title: label }, input, h("span", { class: "track" }));
  el.set = (value) => {
    input.checked = !!value;
  };
  el.input = input;
  return el;
}

export function segmented(options, value, onChange) {
  const el = h("div", { class: "segmented", role: "radiogroup" });
  const buttons = options.map(([v, label, title]) =>
    h(
      "button",
      {
        type: "button",
        role: "radio",
        title,
        dataset: { value: String(v) },
        onclick: () => {
          el.set(v);
          onChange(v);
        },
      },
      label,
    ),
  );
  el.append(...buttons);
  el.set = (v) => {
    options.forEach(([option], i) => {
      const on = option === v;
      buttons[i].classList.toggle("on", on);
      buttons[i].setAttribute("aria-checked", on ? "true" : "false");
    });
  };
  el.set(value);
  return el;
}

export function slider({ min, max, step = 1, value, format, onInput, label }) {
  const input = h("input", { type: "range", min, max, step, "aria-label": label });
  const shown = h("span", { class: "slider-value" });
  const paint = () => {
    const share = ((Number(input.value) - min) / (max - min)) * 100;
    input.style.setProperty("--fill", share + "%");
    shown.textContent = format ? format(Number(input.value)) : input.value;
  };
  input.value = value;
  paint();
  input.addEventListener("input", () => {
    paint();
    onInput(Number(input.value));
  });
  const el = h("div", { class: "slider" }, input, shown);
  el.set = (v) => {
    if (document.activeElement === input) return;
    input.value = v;
    paint();
  };
  el.input = input;
  return el;
}

export function select(options, value, onChange, label) {
  const el = h(
    "select",
    { "aria-label": label, onchange: () => onChange(el.value) },
    options.map(([v, text]) => h("option", { value: String(v) }, text)),
  );
  el.value = String(value);
  el.set = (v) => {
    el.value = String(v);
  };
  return el;
}
