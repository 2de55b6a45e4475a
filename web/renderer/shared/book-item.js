// One segment of a book as the reading band and the manager's preview show it. Book text is
// only ever set as text nodes, never as markup.

import { layoutPieces, plainText } from "../../shared/book-text.js";

const THEMES = ["dark", "cream", "clear"];
const FONTS = ["system", "rounded", "hand"];
const POSITIONS = ["top", "middle", "bottom"];

function setChoice(root, prefix, allowed, value) {
  for (const name of allowed) root.classList.remove(`${prefix}-${name}`);
  if (allowed.includes(value)) root.classList.add(`${prefix}-${value}`);
}

export function applyBookStyle(root, settings) {
  setChoice(root, "theme", THEMES, settings.bookTheme);
  setChoice(root, "font", FONTS, settings.bookFont);
  setChoice(root, "pos", POSITIONS, settings.bookPosition);
  root.classList.toggle("gap", settings.bookWordGap === true);
  root.classList.toggle("emph", settings.bookEmphasis === true);
  root.style.setProperty("--book-size", `${settings.bookFontSize}px`);
  root.style.setProperty("--book-spacing", `${settings.bookSpacing}em`);
}

// Pixels per second: the rate counts full-width characters, each a font size wide plus spacing.
export function bookSpeed(settings) {
  return (settings.bookRate / 60) * settings.bookFontSize * (1 + settings.bookSpacing);
}

function partNode(doc, part, ruby) {
  let node;
  if (part.reading !== undefined && ruby) {
    node = doc.createElement("ruby");
    node.append(doc.createTextNode(part.text));
    const rt = doc.createElement("rt");
    rt.textContent = part.reading;
    node.append(rt);
  } else {
    node = doc.createTextNode(part.text);
  }
  if (!part.bold) return node;
  const bold = doc.createElement("b");
  bold.append(node);
  return bold;
}

export function fillBookText(element, text, lang, settings) {
  const doc = element.ownerDocument;
  const ruby = settings.bookRuby !== false;
  const pieces = layoutPieces(text, lang, { emphasis: settings.bookEmphasis === true });
  const hasReading = pieces.some((piece) => piece.parts.some((part) => part.reading !== undefined));
  element.textContent = "";
  if (!settings.bookWordGap && !settings.bookEmphasis && (!ruby || !hasReading)) {
    element.textContent = plainText(text);
    return;
  }
  for (const piece of pieces) {
    let target = element;
    if (piece.cjk) {
      target = doc.createElement("span");
      target.className = piece.gap ? "bw bw-gap" : "bw";
      element.append(target);
    }
    for (const part of piece.parts) target.append(partNode(doc, part, ruby));
  }
}

export function buildBookItem(segment, settings, { alt = false } = {}) {
  const element = document.createElement("div");
  element.className = "book-item" + (segment.head ? " head" : alt ? " alt" : "");
  if (segment.lang) element.lang = segment.lang;
  fillBookText(element, segment.text, segment.lang, settings);
  return element;
}
