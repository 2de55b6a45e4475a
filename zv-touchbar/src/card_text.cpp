/*
 * Turns the JSON segments of a card into styled text and places the main and rest texts in one
 * lane item. build_card_text joins the segments and notes where the front, back and example parts
 * lie; lay_out_card has the typesetter measure both texts and converts those ranges into the x
 * offsets and widths that the controller times its part events by. Runs count UTF-8 bytes while
 * ranges count UTF-16 units, and utf8_index converts from the second to the first.
 */
#include "card_text.hpp"

#include <algorithm>

#include "zv_core/base/js.hpp"
#include "zv_core/base/text.hpp"

namespace zv_touchbar::controller {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds capitals to small letters: 'F' becomes 'f', which gives 5 + 10 = 15.
  // The character must already be known to be a hexadecimal digit.
  return (c | 0x20) - 'a' + 10;
}

double channel(std::string_view hex, size_t at) {
  return (hex_value(hex[at]) * 16 + hex_value(hex[at + 1])) / 255.0;
}

// One byte replaces one byte, so no offset shifts, and the text stays on one line.
std::string blanks_for_breaks(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// The result points into the caller's ranges; null means that the style, such as "reading", is not
// recorded.
TextRange* slot_for(std::string_view style, CardTextRanges& ranges) {
  if (style == "front") return &ranges.front;
  if (style == "back") return &ranges.back;
  if (style == "example") return &ranges.example;
  return nullptr;
}

}  // namespace

std::string segment_style(const Json& segment) {
  const Json* style = zv_core::js::member(segment, "style");
  return style != nullptr && style->is_string() ? style->get<std::string>() : "back";
}

std::optional<Rgba> front_color(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  // The length is tested first, so the later reads stay inside the text.
  if (text.size() != 7 || text[0] != '#' ||
      !std::all_of(text.begin() + 1, text.end(), is_hex_digit)) {
    return std::nullopt;
  }
  const std::string_view hex = std::string_view(text).substr(1);
  return Rgba{channel(hex, 0), channel(hex, 2), channel(hex, 4), 1};
}

TextLook look_for(std::string_view style, const Json& segment) {
  if (style == "front") {
    return {16, true, front_color(zv_core::js::member(segment, "color")).value_or(Rgba{})};
  }
  if (style == "reading") return {12, false, {1, 1, 1, 0.62}};
  if (style == "example") return {13, false, {1, 1, 1, 0.6}};
  // "back" and any unknown style share this look.
  return {15, false, {1, 1, 1, 0.92}};
}

CardText build_card_text(const Json& value, CardTextRanges& ranges) {
  CardText built;
  ranges = {};
  if (!value.is_array()) return built;
  // Kept beside the byte count because the two drift apart: front "né" and back "ab" give the back
  // run bytes 3 to 7, but the back range start 4 and length 2.
  size_t length16 = 0;
  for (const Json& segment : value) {
    if (!segment.is_object()) continue;
    const Json* text_value = zv_core::js::member(segment, "text");
    if (text_value == nullptr || !text_value->is_string()) continue;
    const std::string text = blanks_for_breaks(text_value->get<std::string>());
    if (text.empty()) continue;
    const std::string style = segment_style(segment);
    TextRun run;
    // Taken before the separator is added, so the two blanks belong to the new run and the runs
    // leave no gap.
    run.start = built.text.size();
    run.look = look_for(style, segment);
    if (const Json* lang = zv_core::js::member(segment, "lang"); lang && lang->is_string()) {
      run.lang = lang->get<std::string>();
    }
    if (!built.text.empty()) {
      built.text += "  ";
      length16 += 2;
    }
    const size_t text16 = zv_core::text::utf16_length(text);
    if (TextRange* slot = slot_for(style, ranges); slot != nullptr && !slot->present) {
      *slot = {true, length16, text16};
    }
    built.text += text;
    length16 += text16;
    run.end = built.text.size();
    built.runs.push_back(std::move(run));
  }
  return built;
}

size_t utf8_index(std::string_view text, size_t utf16_index) {
  size_t units = 0;
  size_t pos = 0;
  // Stops only between characters, so an index inside a surrogate pair moves to the pair's end:
  // index 1 in a text that starts with a four-byte emoji gives 4.
  while (pos < text.size() && units < utf16_index) {
    const char32_t code_point = zv_core::text::next_code_point(text, pos);
    units += code_point > 0xFFFF ? 2 : 1;
  }
  return pos;
}

ItemRef lay_out_card(const Json& main, const Json& rest, CardContent content,
                     Typesetter& typesetter) {
  CardTextRanges main_ranges;
  CardTextRanges rest_ranges;
  const CardText main_text = build_card_text(main, main_ranges);
  const CardText rest_text = build_card_text(rest, rest_ranges);
  if (main_text.empty() && rest_text.empty()) return nullptr;

  auto card = std::make_shared<LaneItem>();
  card->id = std::move(content.id);
  card->speed = content.speed;
  card->reveal = content.reveal;
  lane::CardLayer& layer = *card->container;
  const double baseline = typesetter.baseline();

  double main_width = 0;
  if (!main_text.empty()) {
    TextLayer made = typesetter.make_text_layer(main_text, 0, baseline);
    main_width = made.width;
    layer.main = std::move(made.placed);
    const TextRange& front = main_ranges.front;
    card->word_x = front.present ? typesetter.text_offset_at(main_text, front.start + front.length)
                                 : main_width;
  }
  card->width = main_width;
  if (!rest_text.empty()) {
    // The gap is left out when there is no main text. With a main width of 100 and a rest width of
    // 80, the rest starts at 114 and the card is 194 wide.
    const double rest_x = main_width > 0 ? main_width + kRestGap : 0;
    TextLayer made = typesetter.make_text_layer(rest_text, rest_x, baseline);
    layer.rest = std::move(made.placed);
    const auto offset = [&](size_t index) { return typesetter.text_offset_at(rest_text, index); };
    if (const TextRange& back = rest_ranges.back; back.present) {
      card->back_x = rest_x + offset(back.start);
      // At least 1, because the controller takes a width of 0 to mean that the card has no such
      // part.
      card->back_width = std::max(offset(back.start + back.length) - offset(back.start), 1.0);
    }
    if (const TextRange& example = rest_ranges.example; example.present) {
      card->example_x = rest_x + offset(example.start);
      // Runs to the end of the whole rest text, not just to the end of the example segment.
      card->example_width = std::max(made.width - offset(example.start), 1.0);
    }
    card->width = rest_x + made.width;
  }
  layer.width = card->width;
  return card;
}

}  // namespace zv_touchbar::controller
