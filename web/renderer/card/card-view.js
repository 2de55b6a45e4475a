// What the card window shows for one card. Every text goes in through textContent, so a card
// can never add markup to the page.

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
const SVG_NS = "http://www.w3.org/2000/svg";

export const SPEAK_LABEL = "朗读";
export const FAMILIAR_LABEL = "已眼熟";
const TITLE_RETURNING = "还认识：再标一次已眼熟，下次隔得更久才返生";
const TITLE_NEW = "眼熟了：先不再出现，过一阵子会返生回来再看看还认不认识";

const text = (value) => (typeof value === "string" ? value : "");

export function dotColor(color) {
  return typeof color === "string" && HEX_COLOR.test(color) ? color : "#ffffff";
}

export function metaText(card) {
  const seen = Number(card.seen);
  const count = (Number.isNaN(seen) ? 0 : seen) + 1;
  let meta = `${text(card.deck)} · 第 ${count} 次出现`;
  if (card.returning === true) meta += " · 返生";
  return meta;
}

export function familiarTitle(card) {
  return card.returning === true ? TITLE_RETURNING : TITLE_NEW;
}

// Lucide's volume-2, drawn in the text colour.
function speakerIcon(doc) {
  const svg = doc.createElementNS(SVG_NS, "svg");
  const attributes = {
    width: "16",
    height: "16",
    viewBox: "0 0 24 24",
    fill: "none",
    stroke: "currentColor",
    "stroke-width": "2",
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
    "aria-hidden": "true",
  };
  for (const [name, value] of Object.entries(attributes)) svg.setAttribute(name, value);
  for (const d of [
    "M11 4.702a.705.705 0 0 0-1.203-.498L6.413 7.587A1.4 1.4 0 0 1 5.416 8H3a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2.416a1.4 1.4 0 0 1 .997.413l3.383 3.384A.705.705 0 0 0 11 19.298z",
    "M16 9a5 5 0 0 1 0 6",
    "M19.364 18.364a9 9 0 0 0 0-12.728",
  ]) {
    const path = doc.createElementNS(SVG_NS, "path");
    path.setAttribute("d", d);
    svg.appendChild(path);
  }
  return svg;
}

function element(doc, tag, className, content) {
  const node = doc.createElement(tag);
  node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

function button(doc, className, onClick) {
  const node = element(doc, "button", className);
  node.type = "button";
  node.addEventListener("click", onClick);
  return node;
}

// Replaces the content of `root` with the card; `actions` has speak() and familiar().
export function renderCard(root, card, actions, fillReading) {
  const doc = root.ownerDocument;
  const lang = text(card.lang);
  const parts = [];

  const head = element(doc, "div", "card-head");
  const front = element(doc, "div", "card-front", text(card.front));
  front.lang = lang;
  const speak = button(doc, "card-speak", actions.speak);
  speak.title = SPEAK_LABEL;
  speak.setAttribute("aria-label", SPEAK_LABEL);
  speak.appendChild(speakerIcon(doc));
  head.append(front, speak);
  parts.push(head);

  if (text(card.reading)) {
    const reading = element(doc, "div", "card-reading");
    reading.lang = lang;
    fillReading(reading, card.reading, card.accent);
    parts.push(reading);
  }
  if (text(card.back)) parts.push(element(doc, "div", "card-back", card.back));
  if (text(card.example)) {
    const example = element(doc, "div", "card-example", card.example);
    example.lang = lang;
    parts.push(example);
  }
  if (text(card.note)) parts.push(element(doc, "div", "card-note", card.note));

  const foot = element(doc, "div", "card-foot");
  const meta = element(doc, "div", "card-meta");
  const dot = element(doc, "span", "card-dot");
  dot.style.background = dotColor(card.color);
  meta.append(dot, element(doc, "span", "card-meta-text", metaText(card)));
  const familiar = button(doc, "card-btn primary", actions.familiar);
  familiar.textContent = FAMILIAR_LABEL;
  familiar.title = familiarTitle(card);
  foot.append(meta, familiar);
  parts.push(foot);

  root.replaceChildren(...parts);
}
