#pragma once
// A vocabulary card's texts before the library gives it an id. Imports, the sample decks and
// inbox files all deliver cards in this shape, already trimmed and within the caps below.

#include <cstddef>
#include <optional>
#include <string>

namespace zv_core {

// Caps in UTF-16 code units, the measure the pages use.
inline constexpr size_t kCardIdCap = 40;
inline constexpr size_t kCardFrontCap = 200;
inline constexpr size_t kCardReadingCap = 200;
inline constexpr size_t kCardBackCap = 2000;
inline constexpr size_t kCardExampleCap = 1000;
inline constexpr size_t kCardNoteCap = 2000;

struct CardDraft {
  std::string front;
  std::string reading;
  std::string back;
  std::string example;
  std::string note;
  // A clean pitch accent such as "3" or "3,0"; absent rather than empty.
  std::optional<std::string> accent;

  bool operator==(const CardDraft&) const = default;
};

}  // namespace zv_core
