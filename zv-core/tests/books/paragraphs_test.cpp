#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zv_core/books/paragraphs.hpp"

namespace {

using zv_core::book_text::Paragraphs;

// Lengths on both sides of each width of the written length, in a list longer than the stretch
// between kept starts, so that finding a text by its index walks over every kind of length.
TEST(Paragraphs, EveryTextComesBackByIndexAndInOrder) {
  std::vector<std::string> texts;
  for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{127}, size_t{128}, size_t{129},
                        size_t{16383}, size_t{16384}, size_t{2097151}, size_t{2097152}})
    for (char fill : {'a', '\n', '\xE4'})
      texts.push_back(std::string(length, fill));
  texts.push_back("漢字\xEE\x80\x80ruby");
  const Paragraphs paras = Paragraphs::of(texts);
  ASSERT_EQ(paras.size(), texts.size());
  EXPECT_FALSE(paras.empty());
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(paras[i], texts[i]) << i;
  EXPECT_EQ(paras.back(), texts.back());
  size_t i = 0;
  for (const std::string_view text : paras)
    EXPECT_EQ(text, texts[i++]);
  EXPECT_EQ(i, texts.size());
}

TEST(Paragraphs, ManyShortTextsCostLittleMoreThanTheirBytes) {
  Paragraphs paras;
  for (int i = 0; i < 100000; ++i)
    paras.push_back(i % 2 ? "a." : "b");
  EXPECT_EQ(paras.size(), 100000u);
  EXPECT_EQ(paras[99999], "a.");
  EXPECT_EQ(paras[50000], "b");
  EXPECT_TRUE(Paragraphs().empty());
  EXPECT_EQ(Paragraphs({"x", "y"}), Paragraphs::of(std::vector<std::string>{"x", "y"}));
  EXPECT_NE(Paragraphs({"xy"}), Paragraphs({"x", "y"}));
}

// The list grows ahead of its texts: a copy, a move, an assignment and a list given back its room
// each hold exactly the texts, and a copy grows apart from its original.
TEST(Paragraphs, CopiesAndMovesHoldTheirOwnTexts) {
  Paragraphs original;
  for (int i = 0; i < 1000; ++i)
    original.push_back(std::string(static_cast<size_t>(i % 40), static_cast<char>('a' + i % 26)));
  Paragraphs copy = original;
  EXPECT_EQ(copy, original);
  copy.push_back("later");
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.size(), 1000u);
  EXPECT_EQ(copy.back(), "later");
  Paragraphs assigned;
  assigned.push_back("gone");
  assigned = original;
  EXPECT_EQ(assigned, original);
  assigned.shrink_to_fit();
  EXPECT_EQ(assigned, original);
  assigned.push_back("after");
  EXPECT_EQ(assigned.back(), "after");
  Paragraphs moved = std::move(copy);
  EXPECT_EQ(moved.back(), "later");
  EXPECT_EQ(moved[999], original[999]);
  Paragraphs empty;
  empty.shrink_to_fit();
  EXPECT_EQ(empty, Paragraphs());
  EXPECT_EQ(Paragraphs(empty), Paragraphs());
}

// Ranges of a list added to lists of every length around the stretch between kept starts hold
// what adding their texts one by one holds: each text found by its index, and equal lists.
TEST(Paragraphs, AnAppendedRangeIsWhatPushingItsTextsGives) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < 70; ++i)
    texts.push_back(std::string(i % 3 == 0 ? 200 : i % 5, static_cast<char>('a' + i % 26)));
  const Paragraphs source = Paragraphs::of(texts);
  struct Range {
    size_t before;  // texts already in the list added to
    size_t from;
    size_t to;
  };
  for (const Range range : {Range{0, 0, 70}, Range{0, 0, 0}, Range{0, 5, 6}, Range{15, 1, 17},
                            Range{16, 16, 48}, Range{3, 31, 70}, Range{33, 0, 15}}) {
    Paragraphs appended = Paragraphs::of(std::vector<std::string>(range.before, "x"));
    Paragraphs pushed = appended;
    ASSERT_TRUE(appended.append(source, range.from, range.to));
    for (size_t i = range.from; i < range.to; ++i)
      pushed.push_back(texts[i]);
    EXPECT_EQ(appended, pushed) << range.before << " " << range.from << " " << range.to;
    ASSERT_EQ(appended.size(), pushed.size());
    for (size_t i = 0; i < pushed.size(); ++i)
      EXPECT_EQ(appended[i], pushed[i]) << i;
  }
}

// Texts added in a row through an appender, on each side of every width a short text is copied
// in and of the written length, to lists already holding texts and across the stretch between
// kept starts, hold what pushing them one by one holds; the list is whole once it is gone.
TEST(Paragraphs, AnAppenderAddsWhatPushingAdds) {
  std::vector<std::string> texts;
  for (size_t length :
       {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{9},
        size_t{15}, size_t{16}, size_t{17}, size_t{127}, size_t{128}, size_t{300}})
    for (const char fill : {'a', '\xE4'})
      texts.push_back(std::string(length, fill) + (length > 0 ? "!" : ""));
  for (const size_t before : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{40}}) {
    Paragraphs pushed = Paragraphs::of(std::vector<std::string>(before, "x"));
    Paragraphs appended = pushed;
    {
      Paragraphs::Appender appender(appended);
      for (int round = 0; round < 3; ++round)
        for (const std::string& text : texts)
          ASSERT_TRUE(appender.push_back(text));
    }
    for (int round = 0; round < 3; ++round)
      for (const std::string& text : texts)
        pushed.push_back(text);
    EXPECT_EQ(appended, pushed) << before;
    ASSERT_EQ(appended.size(), pushed.size());
    for (size_t i = 0; i < pushed.size(); ++i)
      EXPECT_EQ(appended[i], pushed[i]) << before << " " << i;
    appended.push_back("after");
    EXPECT_EQ(appended.back(), "after");
  }
}

// Runs of texts added at once, of every size about the stretch between kept starts, between
// single texts and after lists already holding some, hold what pushing them one by one holds,
// however often the list grows on the way.
TEST(Paragraphs, AnAppenderAddsARunAsPushingEachOfItAdds) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < 40; ++i)
    texts.push_back(std::string(i % 5 == 4 ? 130 : i % 17, static_cast<char>('a' + i % 26)));
  texts[7] = "caf\xC3\xA9";
  for (const size_t before : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{40}}) {
    for (const size_t run :
         {size_t{0}, size_t{1}, size_t{5}, size_t{15}, size_t{16}, size_t{17}, size_t{33}}) {
      Paragraphs pushed = Paragraphs::of(std::vector<std::string>(before, "x"));
      Paragraphs appended = pushed;
      {
        Paragraphs::Appender appender(appended);
        for (int round = 0; round < 200; ++round) {
          std::vector<std::string_view> some;
          for (size_t i = 0; i < run; ++i)
            some.push_back(texts[(round + i) % texts.size()]);
          ASSERT_TRUE(appender.push_back(std::span<const std::string_view>(some)));
          ASSERT_TRUE(appender.push_back(std::string_view("single")));
        }
      }
      for (int round = 0; round < 200; ++round) {
        for (size_t i = 0; i < run; ++i)
          pushed.push_back(texts[(round + i) % texts.size()]);
        pushed.push_back("single");
      }
      EXPECT_EQ(appended, pushed) << before << " " << run;
      ASSERT_EQ(appended.size(), pushed.size());
      for (size_t i = 0; i < pushed.size(); ++i)
        ASSERT_EQ(appended[i], pushed[i]) << before << " " << run << " " << i;
      EXPECT_TRUE(std::equal(appended.from(before), appended.end(), pushed.from(before)));
    }
  }
}

// The length of a range is told at once exactly when each of its texts is ASCII and shorter
// than 128 bytes; the texts from any index on are those the index finds.
TEST(Paragraphs, ARangeOfShortAsciiTextsIsMeasuredAtOnce) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < 100; ++i)
    texts.push_back(std::string(i % 7, static_cast<char>('a' + i % 26)));
  texts[50] = std::string(127, 'y');
  texts[60] = std::string(128, 'z');
  texts[70] = "caf\xC3\xA9";
  texts[80] = "\xEE\x80\x80x";
  const Paragraphs paras = Paragraphs::of(texts);
  struct Range {
    size_t first;
    size_t last;
    bool told;
  };
  const Range ranges[] = {
      {0, 0, true},    {0, 16, true},   {0, 50, true},   {3, 45, true},    {48, 51, true},
      {51, 60, true},  {59, 61, false}, {60, 60, true},  {61, 70, true},   {69, 71, false},
      {70, 71, false}, {75, 85, false}, {81, 100, true}, {100, 100, true}, {0, 100, false},
  };
  for (const Range& range : ranges) {
    size_t bytes = 0;
    for (size_t i = range.first; i < range.last; ++i)
      bytes += texts[i].size();
    const std::optional<size_t> told = paras.short_ascii_length(range.first, range.last);
    EXPECT_EQ(told.has_value(), range.told) << range.first << "-" << range.last;
    if (told) {
      EXPECT_EQ(*told, bytes) << range.first << "-" << range.last;
    }
  }
  for (const size_t from : {size_t{0}, size_t{1}, size_t{16}, size_t{61}, size_t{99}}) {
    auto text = paras.from(from);
    for (size_t i = from; i < texts.size(); ++i, ++text)
      EXPECT_EQ(*text, texts[i]) << from << " " << i;
    EXPECT_TRUE(text == paras.end()) << from;
  }
  EXPECT_TRUE(paras.from(texts.size()) == paras.end());
}

}  // namespace
