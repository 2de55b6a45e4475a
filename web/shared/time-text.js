// Durations and sizes in the manager's words.

import { formatNumber } from "./numbers.js";

const HOUR_MS = 3600000;

// How long until a familiar card comes back.
export function untilText(time, now) {
  const hours = (time - now) / HOUR_MS;
  if (hours <= 0) return "马上就";
  if (hours < 1) return "不到 1 小时后";
  if (hours < 24) return "大约 " + Math.round(hours) + " 小时后";
  return "大约 " + Math.round(hours / 24) + " 天后";
}

// The time a quiz took, from its start and end in milliseconds.
export function elapsedText(start, end) {
  const seconds = Math.max(1, Math.round((end - start) / 1000));
  if (seconds >= 60) return Math.floor(seconds / 60) + " 分 " + (seconds % 60) + " 秒";
  return seconds + " 秒";
}

// How long the rotation pool takes to show each of its cards once.
export function poolRoundText(poolSize, intervalSec) {
  const minutes = (poolSize * intervalSec) / 60;
  if (minutes >= 90) return (minutes / 60).toFixed(1) + " 小时";
  return Math.max(1, Math.round(minutes)) + " 分钟";
}

// A book's size in characters.
export function bookSizeText(chars) {
  if (chars >= 10000) {
    const tenThousands = chars / 10000;
    return "约 " + (chars >= 100000 ? Math.round(tenThousands) : tenThousands.toFixed(1)) + " 万字";
  }
  return formatNumber(chars) + " 字";
}
