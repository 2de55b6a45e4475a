#pragma once
// Device mode, for a system without a sound server: what the kernel's sound cards show under
// /proc/asound.

#include <string>

#include "lines.hpp"

namespace zv_audio {

// running: some playback substream of a card runs; mic: a capture substream runs on a card
// that has no playback device (a separate microphone).
DeviceReport read_alsa(const std::string& root);

}  // namespace zv_audio
