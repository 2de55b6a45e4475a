// Timing of a flying item: speed, position from the movement's time, and the moments at
// which its parts become fully visible. Pure: positions come from time, never from layout.

export const REVEAL_FROM = 0.34;
export const REVEAL_TO = 0.42;
export const VISIBLE_CAP = 0.9;

// Hidden parts stay invisible for the first third of the flight, then fade in.
export const REVEAL_KEYFRAMES = Object.freeze([
  { opacity: 0, offset: 0 },
  { opacity: 0, offset: REVEAL_FROM },
  { opacity: 1, offset: REVEAL_TO },
  { opacity: 1, offset: 1 },
]);

// Items do not all fly at exactly the configured speed, so that they drift apart.
export function flightSpeed(configuredSpeed, uniform) {
  return configuredSpeed * (0.9 + 0.2 * uniform);
}

export function flightOf(stageWidth, itemWidth, speed) {
  const travel = stageWidth + itemWidth;
  return { startX: stageWidth, travel, duration: (travel / speed) * 1000 };
}

// Left edge of the item `elapsed` ms into its flight (null or unknown counts as 0).
export function itemX(item, elapsed) {
  const t = Number.isFinite(elapsed) ? elapsed : 0;
  const done = item.duration > 0 ? Math.min(1, t / item.duration) : 1;
  return item.startX - item.travel * done;
}

export function rectOf(item, elapsed) {
  const left = itemX(item, elapsed);
  return { left, top: item.top, right: left + item.width, bottom: item.top + item.height };
}

// When a part ({left, width} relative to the item's left edge) is fully in, or at least the
// visible cap of the stage width of it for very wide parts.
export function partVisibleAt(part, stageWidth, speed, notBefore) {
  const visible = part.left + Math.min(part.width, VISIBLE_CAP * stageWidth);
  return Math.max(notBefore, (visible / speed) * 1000);
}

const PART_ORDER = ["word", "back", "example"];

// The part reports of one item, in part order, each {part, at} with at >= 1 ms.
// `parts` maps "word", "back" and "example" to their boxes; absent parts are skipped.
export function partReports(parts, { stageWidth, speed, duration, reveal }) {
  const reports = [];
  for (const name of PART_ORDER) {
    const box = parts[name];
    if (!box) continue;
    const notBefore = reveal && name !== "word" ? REVEAL_TO * duration : 0;
    reports.push({ part: name, at: Math.max(1, partVisibleAt(box, stageWidth, speed, notBefore)) });
  }
  return reports;
}
