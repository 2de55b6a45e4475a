// Speech languages as every language menu lists them.

import { DEFAULT_CUES } from "./defaults.js";

export const SPEECH_LANGS = Object.freeze([
  { code: "auto", label: "自动识别" },
  { code: "en-US", label: "英语（美式）" },
  { code: "en-GB", label: "英语（英式）" },
  { code: "ja-JP", label: "日语" },
  { code: "zh-CN", label: "中文（普通话）" },
  { code: "zh-TW", label: "中文（台湾）" },
  { code: "zh-HK", label: "中文（粤语）" },
  { code: "ko-KR", label: "韩语" },
  { code: "fr-FR", label: "法语" },
  { code: "de-DE", label: "德语" },
  { code: "es-ES", label: "西班牙语" },
  { code: "it-IT", label: "意大利语" },
  { code: "pt-BR", label: "葡萄牙语" },
  { code: "ru-RU", label: "俄语" },
]);

export function speechLangLabel(code) {
  const entry = SPEECH_LANGS.find((l) => l.code === code);
  return entry ? entry.label : code;
}

// The lines of a cue text: at most 50, each at most 40 characters; the defaults when none.
export function cueLines(text) {
  const lines = String(text || "")
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean)
    .slice(0, 50)
    .map((l) => Array.from(l).slice(0, 40).join(""));
  return lines.length > 0 ? lines : DEFAULT_CUES.slice();
}
