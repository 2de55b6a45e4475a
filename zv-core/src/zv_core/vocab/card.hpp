#pragma once
// A vocabulary card: its texts before the library gives it an id, and the card as the library
// holds it. Imports, the sample decks and inbox files all deliver cards as drafts, already
// trimmed and within the caps below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

namespace library {

enum class CardField : uint8_t { id, front, reading, back, example, note, accent };
inline constexpr size_t kCardFields = 7;

// A library holds a hundred thousand cards and more, so a card is one pointer to a single heap
// block: a byte giving the width of the offsets, the end offset of each text, then the texts
// back to back. Offsets are one byte wide for everyday cards and widen only when the texts need
// it. An empty accent is no accent, as the loading rules never keep an empty one.
class Card {
 public:
  Card() = default;
  Card(std::string_view id, std::string_view front, std::string_view reading, std::string_view back,
       std::string_view example, std::string_view note, std::optional<std::string_view> accent);
  Card(std::string_view id, const CardDraft& draft);
  Card(const Card& other);
  Card& operator=(const Card& other);
  Card(Card&&) noexcept = default;
  Card& operator=(Card&&) noexcept = default;
  ~Card() = default;

  std::string_view id() const { return text(CardField::id); }
  std::string_view front() const { return text(CardField::front); }
  std::string_view reading() const { return text(CardField::reading); }
  std::string_view back() const { return text(CardField::back); }
  std::string_view example() const { return text(CardField::example); }
  std::string_view note() const { return text(CardField::note); }
  std::optional<std::string_view> accent() const;

  std::string_view text(CardField field) const;
  // The bytes of all its texts together.
  size_t text_size() const;
  // Rebuilds the block with one text replaced.
  void set(CardField field, std::string_view value);

  bool operator==(const Card& other) const;

 private:
  using Texts = std::array<std::string_view, kCardFields>;
  explicit Card(const Texts& texts);
  Texts texts() const;
  size_t block_size() const;

  std::unique_ptr<char[]> block_;
};

}  // namespace library
}  // namespace zv_core
