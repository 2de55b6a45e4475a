// Horizontal lanes of the overlay and the choice of a free lane for a new item.
// Pure: every function takes plain numbers and objects, so the rules run in node as well.

export const MARGIN = 10;

const REGION_AREA = {
  "top-quarter": (h) => ({ top: MARGIN, bottom: 0.25 * h }),
  "top-half": (h) => ({ top: MARGIN, bottom: 0.5 * h }),
  "bottom-half": (h) => ({ top: 0.5 * h, bottom: h - MARGIN }),
  "bottom-quarter": (h) => ({ top: 0.75 * h, bottom: h - MARGIN }),
};

export function laneHeightFor(settings) {
  return Math.round(settings.fontSize * (settings.style === "pill" ? 2.2 : 1.7));
}

function laneArea(stageHeight, region) {
  const area = REGION_AREA[region];
  return area ? area(stageHeight) : { top: MARGIN, bottom: stageHeight - MARGIN };
}

// Fresh lanes, top to bottom, spread over the settings' region with the slack split evenly
// above and below them.
export function layoutLanes(stageHeight, settings) {
  const laneHeight = laneHeightFor(settings);
  const { top, bottom } = laneArea(stageHeight, settings.region);
  const count = Math.max(1, Math.floor((bottom - top) / laneHeight));
  const slack = Math.max(0, bottom - top - count * laneHeight);
  const lanes = [];
  for (let i = 0; i < count; i += 1) {
    lanes.push({ top: top + slack / 2 + i * laneHeight, tail: null });
  }
  return { laneHeight, lanes };
}

// Indexes of the lanes that a box from `top` with `height` covers vertically.
export function coveredLanes(lanes, laneHeight, top, height) {
  const covered = [];
  lanes.forEach((lane, index) => {
    if (lane.top < top + height && lane.top + laneHeight > top) covered.push(index);
  });
  return covered;
}

// Lets the flying items take their places in new lanes: each lane's tail becomes the item
// whose right edge is furthest right among those covering it. Sets every item's `lanes`.
export function reoccupyLanes(lanes, laneHeight, items, rightEdgeOf) {
  for (const item of items) {
    item.lanes = coveredLanes(lanes, laneHeight, item.top, item.height);
    for (const index of item.lanes) {
      const lane = lanes[index];
      if (!lane.tail || rightEdgeOf(item) > rightEdgeOf(lane.tail)) lane.tail = item;
    }
  }
}

export function laneSpan(itemHeight, laneHeight, laneCount) {
  return Math.min(laneCount, Math.max(1, Math.ceil(itemHeight / laneHeight)));
}

// The item is centred across the lanes it takes.
export function itemTop(firstLaneTop, span, laneHeight, itemHeight) {
  return Math.round(firstLaneTop + (span * laneHeight - itemHeight) / 2);
}

function overlapsBand(lane, laneHeight, band) {
  return band != null && lane.top < band.bottom && lane.top + laneHeight > band.top;
}

// A lane is free for a new item of `speed` when it is clear of the reading band and the new
// item cannot catch up with the lane's tail ({right, speed} now) before the tail has left.
export function laneIsFree(lane, laneHeight, { stageWidth, speed, minGap, band }) {
  if (overlapsBand(lane, laneHeight, band)) return false;
  const tail = lane.tail;
  if (!tail) return true;
  const gap = stageWidth - tail.right;
  if (gap < minGap) return false;
  if (speed <= tail.speed) return true;
  return (gap - minGap) / (speed - tail.speed) >= tail.right / tail.speed;
}

// Every first lane index from which `span` adjacent lanes are all free.
export function freeStarts(lanes, laneHeight, span, conditions) {
  const free = lanes.map((lane) => laneIsFree(lane, laneHeight, conditions));
  const starts = [];
  for (let i = 0; i + span <= lanes.length; i += 1) {
    if (free.slice(i, i + span).every(Boolean)) starts.push(i);
  }
  return starts;
}

// One of the free starts, uniformly at random; -1 when there is none.
export function pickLanes(lanes, laneHeight, span, conditions, random) {
  const starts = freeStarts(lanes, laneHeight, span, conditions);
  if (starts.length === 0) return -1;
  return starts[Math.min(starts.length - 1, Math.floor(random() * starts.length))];
}
