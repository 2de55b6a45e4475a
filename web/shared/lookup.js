// The lookup page's address and the validation of the messages it sends to its host.

export const OWN_LOOKUP_PATH = "/renderer/lookup/index.html";
export const PLAYER_LOOKUP_PATH = "/reader.html";

export function lookupPageUrl(origin, mode, { theme, bare, path } = {}) {
  let url = origin + (path || PLAYER_LOOKUP_PATH) + "?" + mode;
  if (bare) url += "&bg=none";
  if (theme) url += "&theme=" + encodeURIComponent(theme);
  return url;
}

const ID = /^[A-Za-z0-9_-]{1,40}$/;

// The validated form of a message from a lookup page, or null.
export function readerMessage(data) {
  if (!data || typeof data !== "object" || Array.isArray(data) || data.from !== "reader") return null;
  switch (data.type) {
    case "ready":
    case "close":
    case "down":
    case "up":
      return { type: data.type };
    case "size":
      return typeof data.height === "number" && Number.isFinite(data.height) && data.height > 0
        ? { type: "size", height: data.height }
        : null;
    case "busy":
      return { type: "busy", busy: data.busy === true };
    case "read-from":
      return Number.isInteger(data.para) && data.para >= 0 ? { type: "read-from", para: data.para } : null;
    case "explain":
    case "save":
      return typeof data.id === "string" && ID.test(data.id)
        ? { type: data.type, id: data.id, data: data.data }
        : null;
    default:
      return null;
  }
}
