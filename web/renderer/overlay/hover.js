// Hit tests of the cursor against items and hover zones. Rectangles are
// {left, top, right, bottom} in page pixels; bounds are inclusive.

export const HIT_PAD = 6;

export function widen(rect, pad) {
  return {
    left: rect.left - pad,
    top: rect.top - pad,
    right: rect.right + pad,
    bottom: rect.bottom + pad,
  };
}

export function contains(rect, point) {
  return (
    point.x >= rect.left && point.x <= rect.right && point.y >= rect.top && point.y <= rect.bottom
  );
}

// The first item (in the given order) whose padded rectangle holds the point, or null.
export function hitTest(items, point, rectOfItem) {
  for (const item of items) {
    if (contains(widen(rectOfItem(item), HIT_PAD), point)) return item;
  }
  return null;
}

// The stretch between the hovered item and the card window beside it, so that the cursor can
// travel from one to the other without ending the hover.
export function cardZone(itemRect, cardRect) {
  const zone =
    cardRect.top >= itemRect.bottom
      ? { left: cardRect.left, top: itemRect.bottom, right: cardRect.right, bottom: cardRect.bottom }
      : { left: cardRect.left, top: cardRect.top, right: cardRect.right, bottom: itemRect.top };
  return widen(zone, HIT_PAD);
}

// A cursor message's point, or null for the cursor having left (or anything unusable).
export function pointOf(value) {
  if (value == null || typeof value !== "object") return null;
  const { x, y } = value;
  return Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

export function rectFromMessage(value) {
  if (value == null || typeof value !== "object") return null;
  const { left, top, right, bottom } = value;
  return [left, top, right, bottom].every(Number.isFinite) ? { left, top, right, bottom } : null;
}
