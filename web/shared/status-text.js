// The one-line status under the display switch: the first rule that applies wins.

import { formatNumber, twoDigits } from "./numbers.js";

export function clockText(ms) {
  const date = new Date(ms);
  return twoDigits(date.getHours()) + ":" + twoDigits(date.getMinutes());
}

function bookTitle(state) {
  const id = state.reading && state.reading.bookId;
  const book = (state.books || []).find((b) => b.id === id);
  return book ? book.title : (state.reading && state.reading.title) || "";
}

export function hasFlyingDeck(state) {
  return (state.decks || []).some((d) => d.enabled && d.counts && d.counts.total > 0);
}

export function statusText(state) {
  const status = (state.status && state.status.state) || "running";
  const reading = (state.reading && state.reading.state) || "off";
  if (state.saveTrouble) return { tone: "paused", text: state.saveTrouble };
  if (status === "off") return { tone: "off", text: "已关闭" };
  if (status === "snoozed") {
    return { tone: "paused", text: "已暂停，" + clockText(state.status.until) + " 恢复" };
  }
  if (reading === "playing") {
    return { tone: "on", text: "正在读《" + bookTitle(state) + "》，词库弹幕先停着" };
  }
  if (reading === "paused") {
    return { tone: "paused", text: "《" + bookTitle(state) + "》停着，词库弹幕也先停着" };
  }
  if (!hasFlyingDeck(state)) {
    return { tone: "paused", text: "没有可飘的内容，先启用或导入一个词库" };
  }
  const today = state.today || { shown: 0, familiar: 0 };
  let text = "今天已飘过 " + formatNumber(today.shown) + " 次";
  if (today.familiar > 0) text += " · 标了 " + today.familiar + " 个已眼熟";
  return { tone: "on", text };
}
