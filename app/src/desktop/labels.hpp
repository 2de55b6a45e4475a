#pragma once
// The program's windows by label and the channels their pages send on: the windows' builders,
// the page commands' gate and the core's routing all name them from here.

#include <string_view>

namespace zorvane::desktop {

inline constexpr const char* kManagerLabel = "manager";
// The hover card's detail window.
inline constexpr const char* kCardLabel = "card";
// The hidden speech window, which the desktop gives the program's own voices.
inline constexpr const char* kSpeechLabel = "speech";
inline constexpr const char* kLookupLabel = "lookup";
// An overlay window's label is this and its display's number.
inline constexpr std::string_view kOverlayLabelPrefix = "overlay-";

inline bool is_overlay_label(std::string_view label) {
  return label.starts_with(kOverlayLabelPrefix);
}

// A page's channel is a prefix, ":" and the message's name; the prefix says which window's
// page may send on it.
inline constexpr std::string_view kManagerChannel = "zv";
inline constexpr std::string_view kCardChannel = "card";
inline constexpr std::string_view kSpeechChannel = "speech";
inline constexpr std::string_view kOverlayChannel = "overlay";

}  // namespace zorvane::desktop
