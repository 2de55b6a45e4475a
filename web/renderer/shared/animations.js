// WebKit keeps every animation that still has a timeline, cancelled or finished, and with it
// whatever its handlers reach: an element and its text for each one that ever ran. An animation
// that is done with goes through here.
export function releaseAnimation(animation) {
  animation.onfinish = null;
  animation.cancel();
  animation.timeline = null;
}
