// The card list's rows, written straight from the deck and its progress: the values the cards
// and their records hold, in ASCII alone, whatever the texts hold and however many rows there are.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "manager/card_rows.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/vocab/library_ops.hpp"

namespace zorvane::manager {
namespace {

using zv_core::Json;
namespace lib = zv_core::library;
namespace json = zv_core::json;

std::string written_rows(const lib::Library& library, const std::vector<lib::Card>& cards) {
  shell::ReplyText text;
  write_card_rows(library, cards, text);
  auto finished = text.finish();
  if (!finished) return "(lost)";
  if (auto* small = std::get_if<std::string>(&*finished)) return *small;
  return std::get<std::shared_ptr<const shell::ReplyFile>>(*finished)->text().value_or("(lost)");
}

// What the page must hold: each card as the card requests give it (bytes that are not UTF-8 as
// U+FFFD), then its progress numbers.
Json expected_rows(const lib::Library& library, const std::vector<lib::Card>& cards) {
  Json rows = Json::array();
  for (const lib::Card& card : cards) {
    Json row = lib::card_json(card);
    const lib::RowProgress progress = lib::row_progress(library, card.id());
    row["state"] = progress.state;
    row["seen"] = json::number_value(progress.seen);
    row["last"] = json::number_value(progress.last);
    row["stage"] = json::number_value(progress.stage);
    row["due"] = json::number_value(progress.due);
    row["returning"] = progress.returning;
    rows.push_back(*json::parse_json(json::to_compact(row)));
  }
  return rows;
}

void expect_rows(const lib::Library& library, const std::vector<lib::Card>& cards) {
  const std::string text = written_rows(library, cards);
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
  const auto parsed = json::parse_json(text);
  ASSERT_TRUE(parsed.ok()) << text.substr(0, 200);
  EXPECT_EQ(*parsed, expected_rows(library, cards));
}

TEST(CardRows, EachRowHoldsItsCardAndProgress) {
  lib::Library library;
  // Learning at stage 2 (coming back), familiar with a due time, reals and a NaN.
  lib::put_progress_entry(library.progress, "c1", {1, 3.5, 0, 1700000000000.25, 2, 0});
  lib::put_progress_entry(library.progress, "c2", {2, std::nan(""), 0, 17, 3, 1700000864000.5});
  const std::string controls(2000, '\x01');
  const std::vector<lib::Card> cards{
      {"c1", "単語 \"引\" \\ 𠮷😀", "たんご", "a\nb\tc\u2028d", "", "", "3,0"},
      {"c2", "\"),alert(1)//</script>", "bad \xff\xe6 bytes", controls, controls.substr(0, 1000),
       controls, std::nullopt},
      {"c3", "", "", "", "", "", std::nullopt},
  };
  expect_rows(library, cards);
  expect_rows(library, {});
}

// Past a megabyte the rows go into the reply file piece by piece: every row arrives, in order.
TEST(CardRows, ADeckOfManyLongRowsComesWhole) {
  lib::Library library;
  std::vector<lib::Card> cards;
  for (int i = 0; i < 1500; ++i) {
    const std::string n = std::to_string(i);
    cards.emplace_back("id" + n, "word " + n, "ことば", std::string(700 + i % 9, 'x') + "\n" + n,
                       "例文", "", std::nullopt);
    if (i % 7 == 0) lib::put_progress_entry(library.progress, "id" + n, {1, 2, 0, 3, 1, 0});
  }
  expect_rows(library, cards);
}

}  // namespace
}  // namespace zorvane::manager
