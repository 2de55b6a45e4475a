#pragma once
// One "show" command's segments become a card: the main text and the rest text side by side
// on one line, with the offsets at which the front, back and example parts end or begin. The
// rules here are plain; measuring and drawing text is the typesetter's, handed in.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller.hpp"
#include "layer.hpp"
#include "zv_core/base/json.hpp"

namespace zv_touchbar::controller {

using zv_core::Json;

inline constexpr double kCardHeight = 30;
inline constexpr double kRestGap = 14;

// Start and length in UTF-16 code units of the built text.
struct TextRange {
  bool present = false;
  size_t start = 0;
  size_t length = 0;
};

// Only the first segment of each of the three styles is recorded.
struct CardTextRanges {
  TextRange front;
  TextRange back;
  TextRange example;
};

struct Rgba {
  double red = 1;
  double green = 1;
  double blue = 1;
  double alpha = 1;
  bool operator==(const Rgba&) const = default;
};

struct TextLook {
  double size = 15;  // points
  bool semibold = false;
  Rgba color;
  bool operator==(const TextLook&) const = default;
};

// A stretch of the built text with one look; start and end are UTF-8 byte offsets.
struct TextRun {
  size_t start = 0;
  size_t end = 0;
  TextLook look;
  std::string lang;  // empty: no language attribute
};

struct CardText {
  std::string text;
  std::vector<TextRun> runs;
  bool empty() const { return text.empty(); }
};

CardText build_card_text(const Json& value, CardTextRanges& ranges);
// The segment's "style", or "back" when it is missing or not a string.
std::string segment_style(const Json& segment);
// "#" and six hexadecimal digits, exactly; anything else is no colour.
std::optional<Rgba> front_color(const Json* value);
TextLook look_for(std::string_view style, const Json& segment);
// The UTF-8 byte offset of a UTF-16 index; the text's size past its end.
size_t utf8_index(std::string_view text, size_t utf16_index);

struct TextLayer {
  lane::PlacedText placed;
  double width = 0;  // whole points; the drawn image is 2 points wider
};

// The platform's text measuring and drawing; a text is always laid out as one line.
class Typesetter {
 public:
  virtual ~Typesetter() = default;
  // The y of every text's baseline, from the bottom edge of the 30-point lane.
  virtual double baseline() const = 0;
  virtual TextLayer make_text_layer(const CardText& text, double x, double baseline_y) = 0;
  virtual double text_offset_at(const CardText& text, size_t utf16_index) = 0;
};

struct CardContent {
  std::string id;
  double speed = 70;
  bool reveal = false;
};

// The card of one "show" command; none when neither part has any text.
ItemRef lay_out_card(const Json& main, const Json& rest, CardContent content,
                     Typesetter& typesetter);

}  // namespace zv_touchbar::controller
