// The frequency slider's steps: seconds between cards, from rare to dense.

export const FREQUENCY_STEPS = Object.freeze([
  180, 120, 90, 60, 45, 30, 20, 15, 12, 10, 8, 6, 5, 4, 3, 2, 1,
]);

// The step nearest to a stored interval; of two equally near steps the earlier one.
export function nearestStep(seconds) {
  let best = 0;
  for (let i = 1; i < FREQUENCY_STEPS.length; i += 1) {
    if (Math.abs(FREQUENCY_STEPS[i] - seconds) < Math.abs(FREQUENCY_STEPS[best] - seconds)) best = i;
  }
  return best;
}
