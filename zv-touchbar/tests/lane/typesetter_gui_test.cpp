// Card text measured and drawn with Pango: UTF-16 ranges against UTF-8 indexes, one line.

#include <gtest/gtest.h>

#include <string>

#include "lane.hpp"
#include "zv_core/base/json_reader.hpp"

namespace zv_touchbar::lane {
namespace {

using controller::CardText;
using controller::CardTextRanges;

// The segments must be valid JSON, because the parse result is dereferenced unchecked.
CardText text_of(const std::string& segments) {
  CardTextRanges ranges;
  return controller::build_card_text(*zv_core::json::parse_json(segments), ranges);
}

TEST(PangoTypesetter, OffsetsFollowUtf16UnitsOutsideTheBmp) {
  PangoTypesetter fonts(1);
  // The two characters outside the BMP take two UTF-16 units each but four UTF-8 bytes. The
  // boundaries are therefore units 0, 1, 3, 4, 6 and 7, which correspond to bytes 0, 1, 5, 6, 10
  // and 11.
  const CardText text = text_of(R"([{"text":"a𠮷b😀c","style":"back"}])");
  const double a = fonts.text_offset_at(text, 1);
  const double kanji = fonts.text_offset_at(text, 3);
  const double b = fonts.text_offset_at(text, 4);
  const double emoji = fonts.text_offset_at(text, 6);
  const double end = fonts.text_offset_at(text, 7);
  EXPECT_EQ(fonts.text_offset_at(text, 0), 0);
  EXPECT_LT(0, a);
  EXPECT_LT(a, kanji);
  EXPECT_LT(kanji, b);
  EXPECT_LT(b, emoji);
  EXPECT_LT(emoji, end);
  const controller::TextLayer layer = fonts.make_text_layer(text, 14, fonts.baseline());
  // The layer's width is the end offset rounded up to a whole number, so the last glyph is not
  // cut.
  EXPECT_EQ(layer.width, std::ceil(end));
  EXPECT_EQ(layer.placed.x, 14);
}

TEST(PangoTypesetter, LineBreaksAreDrawnAsBlanksOnOneLineAndSizesFollowTheStyle) {
  PangoTypesetter fonts(1);
  // A real break would leave only the wider of "ab" and "cd" as the width; equality with the blank
  // version shows both halves side by side.
  const double broken =
      fonts.make_text_layer(text_of(R"([{"text":"ab\ncd"}])"), 0, fonts.baseline()).width;
  const double blank =
      fonts.make_text_layer(text_of(R"([{"text":"ab cd"}])"), 0, fonts.baseline()).width;
  EXPECT_EQ(broken, blank);
  const double front =
      fonts.make_text_layer(text_of(R"([{"text":"word","style":"front"}])"), 0, 8).width;
  const double reading =
      fonts.make_text_layer(text_of(R"([{"text":"word","style":"reading"}])"), 0, 8).width;
  EXPECT_GT(front, reading);
  // The front's box is centred in the 30-point lane.
  EXPECT_GT(fonts.baseline(), 3);
  EXPECT_LT(fonts.baseline(), 15);
}

}  // namespace
}  // namespace zv_touchbar::lane
