#pragma once
// The band window's book messages ("overlay:book-…"), decoded from their JSON argument into
// plain values at the edge. A message of another shape decodes to nothing and is dropped, as it
// always has been: without an answer or a log.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zv_core/base/json.hpp"

namespace zorvane::overlay {

// A band's hold: the seqs under the cursor and the band's top and bottom in page coordinates.
struct BookHold {
  std::vector<uint64_t> seqs;
  double top = 0;
  double bottom = 0;
};

struct BandNext {
  uint64_t session = 0;
};
// The pointer rests on the band (a hold) or left it (none).
struct BandHold {
  std::optional<BookHold> hold;
};
struct BandShown {
  uint64_t session = 0;
  uint64_t seq = 0;
};
struct BandDone {
  uint64_t session = 0;
  uint64_t seq = 0;
};

using BandMessage = std::variant<BandNext, BandHold, BandShown, BandDone>;

// Every message is one object with a whole "session"; shown and done add a whole "seq"; a hold
// with "held" exactly true needs the band's numeric top and bottom and its seqs.
std::optional<BandMessage> decode_band_message(const std::string& name,
                                               const std::vector<zv_core::Json>& args);
// At most 64 whole numbers, in order; anything else gives nothing.
std::optional<std::vector<uint64_t>> parse_held_seqs(const zv_core::Json& value);

}  // namespace zorvane::overlay
