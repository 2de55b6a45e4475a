// The note under the speech rows: the languages of the user's decks that no voice speaks.

import { pickVoice, speechLangLabel } from "../../shared/speech.js";
import { DESKTOP_TEXT } from "../../shared/desktop-text.js";

// The distinct speech languages of the enabled decks that hold cards, in deck order.
function deckLangs(decks) {
  const langs = [];
  for (const deck of decks || []) {
    if (!deck.enabled || !deck.counts || !(deck.counts.total > 0) || !deck.speechLang) continue;
    if (!langs.includes(deck.speechLang)) langs.push(deck.speechLang);
  }
  return langs;
}

// The note for the program's voice languages, or "" when every language has a voice or the
// languages are not known yet.
export function voiceNote(decks, voiceLangs) {
  if (!Array.isArray(voiceLangs)) return "";
  const voices = voiceLangs.map((lang) => ({ name: lang, lang }));
  const missing = deckLangs(decks).filter((lang) => !pickVoice(voices, lang));
  if (missing.length === 0) return "";
  const names = missing.map((lang) => "「" + speechLangLabel(lang) + "」").join("、");
  return "系统里没有" + names + "的语音，这些内容读不出来。" + DESKTOP_TEXT.voiceMissing;
}
