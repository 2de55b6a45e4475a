#pragma once
// The reader control's part of the core state: what the band window was last told, the display
// kept awake, and the seams through which book segments are spoken and a held band's sentence
// is offered to the lookup popup.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "desktop/types.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/books/reader.hpp"

namespace zorvane::core {
struct CoreState;
}  // namespace zorvane::core

namespace zorvane::books {

// Answers a segment's read-aloud, at once or when its speech ends: {"ok": true, ...} or
// {"ok": false, "reason"}. Called once, on the core thread.
using SegmentSpeechDone = std::function<void(zv_core::Json answer)>;
// Speaks one book segment as a user request of the speech policy (the text is already speech
// text and not empty); the speech subsystem wires it.
using SegmentSpeaker = std::function<void(core::CoreState& state, const std::string& text,
                                          const std::string& lang, SegmentSpeechDone done)>;

// What a held band offers the lookup popup.
struct BandHoldContent {
  std::string key;        // session ":" seqs joined by ","
  zv_core::Json content;  // {"book": {"id", "title"}, "lang", "text", "context"}
  double band_top = 0;
  double band_bottom = 0;
  mac::ScreenRect band_frame;
  double cursor_x = 0;
};

struct ReaderControl {
  zv_core::reader::BandState last_band = zv_core::reader::BandOff{};
  bool awake_held = false;
  uint32_t awake_cookie = 0;
  SegmentSpeaker speak_segment;
  // Shows the popup for a held band's content; the lookup subsystem wires it.
  std::function<void(core::CoreState& state, BandHoldContent held)> offer_lookup;
  // Books whose chapters file could not be read this run (gone, cut or damaged): the tray says
  // so instead of a progress that opens nothing.
  std::set<std::string> unreadable;
};

}  // namespace zorvane::books
