// What a flying item shows: capped texts, its colour, and which parts it has.

export const FRONT_MAX_CHARS = 80;
export const READING_MAX_CHARS = 40;
export const EXAMPLE_MAX_CHARS = 90;

const WHITE = "#ffffff";
const HEX_COLOR = /^#[0-9a-f]{6}$/i;

// White space runs fold to one blank; the cap counts code points, so a character outside the
// basic multilingual plane is one character and is never split.
export function clip(text, cap) {
  if (typeof text !== "string") return "";
  const chars = Array.from(text.replace(/\s+/g, " ").trim());
  return chars.length > cap ? chars.slice(0, cap - 1).join("") + "…" : chars.join("");
}

export function colorFor(colorMode, deckColor, palette, random) {
  if (colorMode === "random") {
    return palette[Math.min(palette.length - 1, Math.floor(random() * palette.length))];
  }
  if (colorMode === "deck" && typeof deckColor === "string" && HEX_COLOR.test(deckColor)) {
    return deckColor;
  }
  return WHITE;
}

// The language attribute of the card's texts; CJK glyph forms depend on it.
export function langOf(lang) {
  return typeof lang === "string" ? lang : "";
}

// The item's texts after the settings: a part that is not shown is null.
export function itemContent(card, settings) {
  const reading = settings.showReading !== false ? clip(card.reading, READING_MAX_CHARS) : "";
  const back = settings.content !== "front" ? clip(card.back, settings.maxChars) : "";
  const example = settings.showExample !== false ? clip(card.example, EXAMPLE_MAX_CHARS) : "";
  return {
    front: clip(card.front, FRONT_MAX_CHARS),
    reading: reading || null,
    accent: card.accent,
    back: back || null,
    example: example || null,
    lang: langOf(card.lang),
  };
}
