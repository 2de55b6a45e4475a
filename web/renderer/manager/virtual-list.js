// A list that keeps only the rows in view, plus an overscan above and below, in the document.

export const ROW_HEIGHT = 44;
export const OVERSCAN = 6;

// The rows [start, end) to draw for a scroll position and viewport height.
export function windowOf(scrollTop, viewportHeight, count) {
  const start = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop + viewportHeight) / ROW_HEIGHT) + OVERSCAN);
  return { start, end: Math.max(start, end) };
}

// viewport: the scrolling element; spacer: sized to the whole list; rows: the container that
// holds the drawn rows. renderRow(index) builds one row.
export function createVirtualList({ viewport, spacer, rows, renderRow }) {
  let count = 0;
  let frame = 0;
  let drawn = { start: 0, end: 0 };

  const draw = () => {
    frame = 0;
    spacer.style.height = count * ROW_HEIGHT + "px";
    drawn = windowOf(viewport.scrollTop, viewport.clientHeight, count);
    rows.style.transform = "translateY(" + drawn.start * ROW_HEIGHT + "px)";
    const out = [];
    for (let i = drawn.start; i < drawn.end; i += 1) out.push(renderRow(i));
    rows.replaceChildren(...out);
  };
  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(draw);
  };
  const observer = new ResizeObserver(schedule);
  observer.observe(viewport);
  viewport.addEventListener("scroll", schedule, { passive: true });

  return {
    setCount(n) {
      count = n;
      draw();
    },
    redraw: draw,
    // The rows [start, end) in the document now.
    drawnRange: () => drawn,
    scrollToTop() {
      viewport.scrollTop = 0;
      draw();
    },
    scrollToEnd() {
      viewport.scrollTop = count * ROW_HEIGHT;
      draw();
    },
    destroy() {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      observer.disconnect();
      viewport.removeEventListener("scroll", schedule);
    },
  };
}
