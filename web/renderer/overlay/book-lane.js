// The reading band's place in the overlay page. Book mode is not part of this build yet, so
// the band never comes up: it takes every call the page makes and keeps no strip of the
// screen for itself, which leaves every lane to the flying cards.

// Takes {api, host, onActivate} like the band it stands for; none of them is needed yet.
export function createBookLane() {
  return {
    applySettings() {},
    setState() {},
    addSegment() {},
    setPin() {},
    onCursor() {},
    rect: () => null,
  };
}
