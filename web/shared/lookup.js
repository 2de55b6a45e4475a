// The lookup page's shared rules, twins of the core's: which address is a lookup page, what a
// page's message may say, the page's address, and where the popup goes beside the band.

export const OWN_LOOKUP_PATH = '/renderer/lookup/index.html';
export const PLAYER_LOOKUP_PATH = '/reader.html';
export const LOOKUP_ORIGIN = 'http://localhost:5177';
export const LOOKUP_START_LINK = 'quorvel://start';

const GAP = 10;
const MARGIN = 12;
const MIN_HEIGHT = 64;
const MAX_HEIGHT = 4000;
const ORIGIN_FORM = /^http:\/\/localhost:\d{2,5}$/;
const ID_FORM = /^[A-Za-z0-9_-]{1,40}$/;

export function cleanLookupOrigin(value) {
  if (typeof value !== 'string') return LOOKUP_ORIGIN;
  const text = value.trim().replace(/\/$/, '');
  return ORIGIN_FORM.test(text) ? text : LOOKUP_ORIGIN;
}

// The protocol and host of the parsed address, not its origin, which reads "null" for the
// application's own scheme.
export function isLookupPage(origin, url, path = PLAYER_LOOKUP_PATH) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch (_) {
    return false;
  }
  if (!parsed.host) return false;
  return parsed.protocol + '//' + parsed.host === origin && parsed.pathname === path;
}

export function readerMessage(data) {
  if (!data || typeof data !== 'object' || Array.isArray(data) || data.from !== 'reader') {
    return null;
  }
  const type = data.type;
  if (typeof type !== 'string') return null;
  switch (type) {
    case 'ready':
    case 'close':
    case 'down':
    case 'up':
      return { type };
    case 'size': {
      const height = Number(data.height);
      if (!('height' in data) || !Number.isFinite(height) || height < 0) return null;
      return { type, height: Math.min(MAX_HEIGHT, Math.ceil(height)) };
    }
    case 'busy':
      return { type, busy: data.busy === true };
    case 'read-from':
      return Number.isInteger(data.para) && data.para >= 0 ? { type, para: data.para } : null;
    case 'explain':
    case 'save':
      return typeof data.id === 'string' && ID_FORM.test(data.id)
        ? { type, id: data.id, data }
        : null;
    default:
      return null;
  }
}

export function lookupPageUrl(origin, mode, { theme, bare, path } = {}) {
  const query = new URLSearchParams();
  query.set('mode', mode === 'strip' ? 'strip' : 'page');
  if (bare) query.set('bg', 'none');
  if (theme) query.set('theme', theme);
  return origin + (path || PLAYER_LOOKUP_PATH) + '?' + query.toString();
}

export function stripTheme(bandTheme) {
  if (bandTheme === 'dark') return 'dark';
  if (bandTheme === 'cream') return 'eye';
  return 'auto';
}

export function stripFontSize(size) {
  if (typeof size !== 'number' || !Number.isFinite(size)) return 19;
  return Math.round(Math.min(30, Math.max(19, size * 0.55)));
}

// placement: {bandTop, bandBottom, area: {x, y, width, height}, cursorX, below}; height: the
// page's content height. The frame in the area's screen points.
export function placeLookup(placement, height) {
  const { area, below } = placement;
  const room = Math.max(
    MIN_HEIGHT,
    (below ? area.height - placement.bandBottom : placement.bandTop) - GAP - MARGIN,
  );
  const h = Math.round(Math.min(room, Math.max(MIN_HEIGHT, height)));
  const width = Math.round(
    Math.min(Math.min(Math.max(area.width * 0.5, 360), 720), area.width - 2 * MARGIN),
  );
  const x = Math.round(
    Math.min(area.x + area.width - width - MARGIN, Math.max(area.x + MARGIN, placement.cursorX - width / 2)),
  );
  const top = below ? area.y + placement.bandBottom + GAP : area.y + placement.bandTop - GAP - h;
  const y = Math.round(Math.max(area.y + MARGIN, top));
  return { x, y, width, height: h };
}
