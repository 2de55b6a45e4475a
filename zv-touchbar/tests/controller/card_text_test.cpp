/*
 * Checks how the segment lists of a card become styled text, recorded ranges and finally a
 * laid-out card. A fake typesetter gives a width of 10 points per UTF-16 unit, so expected
 * positions can be worked out by counting characters, without fonts or a screen. The first tests
 * cover the text itself: joining, skipped segments, looks, colours and index conversion. The
 * layout tests then send parsed JSON through lay_out_card and compare the resulting geometry with
 * a table.
 */
#include "card_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/text.hpp"

namespace zv_touchbar::controller {
namespace {

// Dereferences the result unchecked, so the text has to be valid JSON.
Json parse(const std::string& text) {
  return *zv_core::json::parse_json(text);
}

// Every UTF-16 unit is 10 points wide.
class GridTypesetter : public Typesetter {
 public:
  double baseline() const override { return 8; }
  TextLayer make_text_layer(const CardText& text, double x, double) override {
    // Kept so a test can tell whether a layer was requested at all.
    made.push_back(text.text);
    return {lane::PlacedText{nullptr, x}, 10.0 * zv_core::text::utf16_length(text.text)};
  }
  double text_offset_at(const CardText& text, size_t index) override {
    return 10.0 * std::min(index, zv_core::text::utf16_length(text.text));
  }
  std::vector<std::string> made;
};

TEST(CardText, SegmentsJoinWithTwoBlanksAndRecordTheFirstRangeOfEachPart) {
  CardTextRanges ranges;
  const CardText text = build_card_text(parse(R"([
      {"text":"𠮷","style":"front","color":"#34d399","lang":"ja"},
      {"text":"よ\nむ","style":"reading"},
      {"text":"","style":"back"},
      {"style":"back"},
      7,
      {"text":"one","style":"back"},
      {"text":"two","style":"back"},
      {"text":"ex","style":"example","lang":""},
      {"text":"acc","style":"accent"},
      {"text":"plain"}])"),
                                        ranges);
  // In UTF-16 units: 2 for 𠮷, 2 blanks, 3 for よ む with its line feed turned into a blank, 2
  // blanks, so "one" starts at 9; "ex" follows at 19.
  EXPECT_EQ(text.text, "𠮷  よ む  one  two  ex  acc  plain");
  EXPECT_TRUE(ranges.front.present);
  EXPECT_EQ(ranges.front.start, 0u);
  EXPECT_EQ(ranges.front.length, 2u);  // one character outside the BMP
  EXPECT_EQ(ranges.back.start, 9u);
  EXPECT_EQ(ranges.back.length, 3u);
  EXPECT_EQ(ranges.example.start, 19u);
  // Three of the ten elements yield no run: the empty text, the one without text and the number.
  // Run bounds are byte offsets, unlike the ranges: run 1 starts at byte 4 but unit 2.
  ASSERT_EQ(text.runs.size(), 7u);
  // The blanks before a segment carry its look.
  EXPECT_EQ(text.text.substr(text.runs[1].start, text.runs[1].end - text.runs[1].start), "  よ む");
  EXPECT_EQ(text.runs[0].look, (TextLook{16, true, {0x34 / 255.0, 0xd3 / 255.0, 0x99 / 255.0, 1}}));
  EXPECT_EQ(text.runs[0].lang, "ja");
  EXPECT_EQ(text.runs[1].look, (TextLook{12, false, {1, 1, 1, 0.62}}));
  EXPECT_EQ(text.runs[4].look, (TextLook{13, false, {1, 1, 1, 0.6}}));
  EXPECT_EQ(text.runs[4].lang, "");
  EXPECT_EQ(text.runs[5].look, (TextLook{15, false, {1, 1, 1, 0.92}}));
  EXPECT_EQ(text.runs[6].look, text.runs[5].look);
}

TEST(CardText, NotAnArrayGivesNothing) {
  CardTextRanges ranges;
  // A stale range must be reset even when the input is refused.
  ranges.front = {true, 3, 3};
  EXPECT_TRUE(build_card_text(parse(R"({"text":"a"})"), ranges).empty());
  EXPECT_FALSE(ranges.front.present);
}

TEST(CardText, FrontColourTable) {
  const std::pair<const char*, bool> cases[] = {
      {R"("#34d399")", true},   {R"("#ABCDEF")", true},
      {R"("#34d39")", false},   {R"("34d3990")", false},
      {R"("#34d39g")", false},  {R"("# 34d39")", false},
      {R"("#34d3991")", false}, {"7", false},
      {"null", false},
  };
  for (const auto& [text, valid] : cases) {
    const Json value = parse(text);
    EXPECT_EQ(front_color(&value).has_value(), valid) << text;
  }
  EXPECT_FALSE(front_color(nullptr).has_value());
  EXPECT_EQ(look_for("front", parse(R"({"color":"#12345"})")).color, (Rgba{1, 1, 1, 1}));
}

// 𠮷 takes two UTF-16 units and four bytes, so unit 3 is byte 1 + 4 = 5. An index past the end
// gives the byte length, 6.
TEST(CardText, Utf8IndexOfUtf16Units) {
  const std::string text = "a𠮷b";
  EXPECT_EQ(utf8_index(text, 0), 0u);
  EXPECT_EQ(utf8_index(text, 1), 1u);
  EXPECT_EQ(utf8_index(text, 3), 5u);
  EXPECT_EQ(utf8_index(text, 4), 6u);
  EXPECT_EQ(utf8_index(text, 99), 6u);
}

struct LayoutCase {
  const char* name;
  const char* main;
  const char* rest;
  double width, word_x, back_x, back_width, example_x, example_width;
  bool rest_layer;
};

// In the first row "字  zi" is 5 units, 50 points, then come a gap of 14 and 40 for "word", 104 in
// total. In the second, the rest "bk  ex  more" is 120 wide and its example starts 40 in, leaving
// 80. word_x is the end of the front, or the whole main width when main has no front. The gap is
// left out when one text is missing.
TEST(CardLayout, GeometryTable) {
  const LayoutCase cases[] = {
      {"front and reading, one back",
       R"([{"text":"字","style":"front"},{"text":"zi","style":"reading"}])",
       R"([{"text":"word","style":"back"}])", 50 + 14 + 40, 10, 64, 40, 0, 0, true},
      {"the example reaches the end of the rest text", R"([{"text":"ab","style":"front"}])",
       R"([{"text":"bk","style":"back"},{"text":"ex","style":"example"},{"text":"more"}])",
       20 + 14 + 120, 20, 34, 20, 34 + 40, 120 - 40, true},
      {"only rest", "null", R"([{"text":"word","style":"back"}])", 40, 0, 0, 40, 0, 0, true},
      {"only main, no front range", R"([{"text":"abc","style":"reading"}])", "[]", 30, 30, 0, 0, 0,
       0, false},
      {"a front in the rest text and a back in the main text are not used",
       R"([{"text":"ab","style":"back"}])", R"([{"text":"cd","style":"front"}])", 20 + 14 + 20, 20,
       0, 0, 0, 0, true},
  };
  for (const LayoutCase& c : cases) {
    GridTypesetter fonts;
    CardContent content;
    content.id = "x";
    content.speed = 123;
    const ItemRef card = lay_out_card(parse(c.main), parse(c.rest), content, fonts);
    ASSERT_NE(card, nullptr) << c.name;
    EXPECT_EQ(card->width, c.width) << c.name;
    EXPECT_EQ(card->container->width, c.width) << c.name;
    EXPECT_EQ(card->word_x, c.word_x) << c.name;
    EXPECT_EQ(card->back_x, c.back_x) << c.name;
    EXPECT_EQ(card->back_width, c.back_width) << c.name;
    EXPECT_EQ(card->example_x, c.example_x) << c.name;
    EXPECT_EQ(card->example_width, c.example_width) << c.name;
    EXPECT_EQ(card->container->rest.has_value(), c.rest_layer) << c.name;
    EXPECT_EQ(card->id, "x");
    EXPECT_EQ(card->speed, 123);
  }
}

TEST(CardLayout, NoTextNoCard) {
  GridTypesetter fonts;
  // Neither an empty segment nor a value that is not an array counts as text, so no layer is
  // requested.
  EXPECT_EQ(lay_out_card(parse(R"([{"text":""}])"), parse("{}"), {}, fonts), nullptr);
  EXPECT_TRUE(fonts.made.empty());
}

}  // namespace
}  // namespace zv_touchbar::controller
