import { test } from "node:test";
import assert from "node:assert/strict";

import { voiceNote } from "../renderer/manager/voice-note.js";

const deck = (speechLang, total = 3, enabled = true) => ({ speechLang, enabled, counts: { total } });
const TAIL = "的语音，这些内容读不出来。程序自带的语音里没有这些语言。";

test("the note names the languages of used decks that no voice speaks", () => {
  const cases = [
    ["every language spoken", [deck("ja-JP"), deck("zh-CN")], ["ja", "zh-CN", "en-US"], ""],
    ["one missing", [deck("ja-JP"), deck("zh-CN")], ["zh-CN", "en-US"], "系统里没有「日语」" + TAIL],
    ["two, once each, in deck order", [deck("ko-KR"), deck("ja-JP"), deck("ko-KR")], ["en-US"], "系统里没有「韩语」、「日语」" + TAIL],
    ["a region of the language is enough", [deck("en-GB")], ["en-US"], ""],
    ["disabled and empty decks do not count", [deck("ja-JP", 0), deck("ko-KR", 5, false)], ["en-US"], ""],
    ["no voices at all", [deck("en-US")], [], "系统里没有「英语（美式）」" + TAIL],
    ["voices not known yet", [deck("ja-JP")], undefined, ""],
    ["a language without a label is named by its code", [deck("fi-FI")], ["en-US"], "系统里没有「fi-FI」" + TAIL],
  ];
  for (const [name, decks, langs, text] of cases) assert.equal(voiceNote(decks, langs), text, name);
});
