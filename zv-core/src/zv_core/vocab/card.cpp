/*
 * Packs the seven texts of a card into one heap block and hands them back as views. The
 * constructors gather the texts into an array, pick an offset width from their total length, then
 * write the width byte, the end offsets and the texts. text() reverses that layout, and the
 * accessors, comparison and set() go through it. The views point into the block, so they last only
 * until the card is assigned, set or destroyed. A default-built or moved-from card has no block
 * and reads as seven empty texts.
 */
#include "zv_core/vocab/card.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zv_core::library {
namespace {

// The narrowest offset width that can hold the total length of the texts.
size_t offset_width(size_t total) {
  // The last end offset equals the total, so a width that holds the total holds every offset: 255
  // bytes still take one-byte offsets, 256 take two.
  if (total <= std::numeric_limits<uint8_t>::max()) return 1;
  if (total <= std::numeric_limits<uint16_t>::max()) return 2;
  return 4;
}

size_t read_offset(const char* at, size_t width) {
  // Goes through unsigned char because plain char may be signed, which would turn an offset of 200
  // negative and then huge.
  if (width == 1) return static_cast<unsigned char>(*at);
  if (width == 2) {
    // Copied rather than cast, as the offsets begin at byte 1 of the block and so are not aligned
    // for wider integers.
    uint16_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void write_offset(char* at, size_t width, size_t offset) {
  if (width == 1) {
    *at = static_cast<char>(offset);
  } else if (width == 2) {
    const auto value = static_cast<uint16_t>(offset);
    std::memcpy(at, &value, sizeof value);
  } else {
    const auto value = static_cast<uint32_t>(offset);
    std::memcpy(at, &value, sizeof value);
  }
}

size_t index_of(CardField field) {
  return static_cast<size_t>(field);
}

size_t header_size(size_t width) {
  return 1 + width * kCardFields;
}

}  // namespace

Card::Card(std::string_view id, std::string_view front, std::string_view reading,
           std::string_view back, std::string_view example, std::string_view note,
           std::optional<std::string_view> accent)
    : Card(Texts{id, front, reading, back, example, note, accent.value_or(std::string_view())}) {}

Card::Card(std::string_view id, const CardDraft& draft)
    : Card(id, draft.front, draft.reading, draft.back, draft.example, draft.note, draft.accent) {}

Card::Card(const Texts& texts) {
  size_t total = 0;
  for (const std::string_view text : texts)
    total += text.size();
  const size_t width = offset_width(total);
  block_ = std::make_unique_for_overwrite<char[]>(header_size(width) + total);
  block_[0] = static_cast<char>(width);
  char* body = block_.get() + header_size(width);
  size_t end = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::copy(texts[i].begin(), texts[i].end(), body + end);
    end += texts[i].size();
    // Written after the text is added, so this is where text i ends and text i + 1 starts. With id
    // "c1" and front "cat" the first offsets are 2 and 5; the header is 8 bytes, so the front lies
    // at bytes 10 to 12.
    write_offset(block_.get() + 1 + i * width, width, end);
  }
}

Card::Card(const Card& other) {
  // block_size() reads the width byte, so a card without a block has to stop here and stay empty.
  if (!other.block_) return;
  const size_t size = other.block_size();
  block_ = std::make_unique_for_overwrite<char[]>(size);
  std::memcpy(block_.get(), other.block_.get(), size);
}

Card& Card::operator=(const Card& other) {
  // The copy is complete before it is moved in, so a failed allocation leaves this card as it was.
  if (this != &other) *this = Card(other);
  return *this;
}

std::optional<std::string_view> Card::accent() const {
  const std::string_view value = text(CardField::accent);
  if (value.empty()) return std::nullopt;
  return value;
}

std::string_view Card::text(CardField field) const {
  if (!block_) return {};
  const size_t width = static_cast<unsigned char>(block_[0]);
  const size_t index = index_of(field);
  const char* offsets = block_.get() + 1;
  const size_t start = index == 0 ? 0 : read_offset(offsets + (index - 1) * width, width);
  const size_t end = read_offset(offsets + index * width, width);
  return {block_.get() + header_size(width) + start, end - start};
}

void Card::set(CardField field, std::string_view value) {
  // These views, and possibly value itself, point into the current block. The new block is filled
  // before the move assignment frees the old one, so a card may be set from its own text.
  Texts replaced = texts();
  replaced[index_of(field)] = value;
  *this = Card(replaced);
}

bool Card::operator==(const Card& other) const {
  // Compares texts rather than blocks, so a card without a block equals one built from seven empty
  // texts.
  return texts() == other.texts();
}

Card::Texts Card::texts() const {
  Texts all;
  for (size_t i = 0; i < all.size(); ++i)
    all[i] = text(static_cast<CardField>(i));
  return all;
}

size_t Card::text_size() const {
  if (!block_) return 0;
  const size_t width = static_cast<unsigned char>(block_[0]);
  // The end offset of the last text is the sum of all the lengths.
  return read_offset(block_.get() + 1 + (kCardFields - 1) * width, width);
}

size_t Card::block_size() const {
  // Needs a block; both callers' paths to the width byte depend on that check being made first.
  return header_size(static_cast<unsigned char>(block_[0])) + text_size();
}

}  // namespace zv_core::library
