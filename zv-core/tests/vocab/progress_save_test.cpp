/*
 * Checks that save_progress writes exactly the bytes that a JSON tree of the same data gives. Each
 * Progress goes two ways: saved_text puts it through a store in a temporary folder and reads the
 * file back, while tree_text builds the tree, reorders its keys and serialises it. The inputs are
 * a few hand-picked cases and one large map from a seeded generator, both aimed at odd numbers,
 * digit-only ids and ids that need escapes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_files.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zv_core {
namespace {

using library::CardProgress;
using library::DailyCounts;
using library::Progress;

constexpr double kSaveNow = 1749988800000;

// An object's members in the pages' property order, as the general tree serialiser sees them.
Json in_property_order(const Json& object) {
  Json ordered = Json::object();
  for (const auto& [key, value] : library::json_entries(object))
    ordered[key] = *value;
  return ordered;
}

// The same maps as a JSON tree written by the general serialiser: the bytes a save must give.
std::string tree_text(const Progress& progress) {
  Json cards = Json::object();
  for (const auto& [id, entry] : progress.cards) {
    Json list = Json::array();
    for (const double value : entry)
      list.push_back(json::number_value(value));
    cards[id] = std::move(list);
  }
  Json daily = Json::object();
  for (const auto& [day, counts] : progress.daily) {
    Json& member = daily[day];
    member["shown"] = json::int_value(counts.shown);
    member["familiar"] = json::int_value(counts.familiar);
  }
  Json root = Json::object();
  root["version"] = json::int_value(progress.version);
  // Only the two id maps need reordering: an id such as 10 has to come before b however late it
  // was added, while the fixed keys are already put in as wanted.
  root["cards"] = in_property_order(cards);
  root["daily"] = in_property_order(daily);
  return json::to_compact(root);
}

std::string saved_text(const Progress& progress) {
  const zv_test::TempFolder folder;
  store::FileStore file = store::make_store(folder.path() / "progress.json", false);
  // A store that is not dirty writes nothing, so without this mark there would be no file to read
  // back.
  store::mark_dirty(file, store::Millis(0), store::Clock::now());
  EXPECT_TRUE(library::save_progress(file, progress).ok());
  return zv_test::read_file(file.path);
}

struct Case {
  const char* name;
  std::vector<std::pair<std::string, CardProgress>> cards;
  std::vector<std::pair<std::string, DailyCounts>> daily;
};

Progress progress_of(const Case& c) {
  Progress progress;
  for (const auto& [id, entry] : c.cards)
    library::put_progress_entry(progress, id, entry);
  for (const auto& [day, counts] : c.daily)
    library::daily_entry(progress, day) = counts;
  return progress;
}

TEST(ProgressSave, WritesTheBytesOfTheTreeInThePagesOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // 4294967294 is 2^32 - 2, the largest array index in JavaScript, so the digit-only ids come out
  // as 0, 2, 10, 4294967294, followed by b, 007, 4294967295 and a in insertion order. The numbers
  // take in both sides of 2^53, the smallest and largest positive doubles, negative zero, NaN and
  // infinity.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"whole, fractional and huge numbers",
       {{"yZMOxHPilR4", {0, 24, 4, 1749783644338, 1, 0}},
        {"1OXdxfZxRq0", {2, 36, 6, 1749826117450, 7, kSaveNow + 0.5}},
        {"he7zt41CNYg", {1, -0.0, 0.1, 1e21, 9007199254740992.0, 1.7976931348623157e308}},
        {"bXA8_apN-7c", {-1e-7, 5e-324, -2.5, 9007199254740991.0, nan, -infinity}}},
       {}},
      {"digit-only ids",
       {{"b", {1, 2, 3, 4, 0, 0}},
        {"10", {1, 0, 0, 0, 0, 0}},
        {"007", {2, 0, 0, 0, 0, 0}},
        {"4294967295", {3, 0, 0, 0, 0, 0}},
        {"4294967294", {4, 0, 0, 0, 0, 0}},
        {"2", {5, 0, 0, 0, 0, 0}},
        {"a", {6, 0.5, 0, 0, 0, 0}},
        {"0", {7, 0, 0, 0, 0, 0}}},
       {{"2025-06-15", {3, 1}}, {"7", {1, 0}}, {"2025-06-14", {-2, 9}}}},
      {"ids that need escapes",
       {{"a\"b\\c", {1, 1, 1, 1, 1, 1}},
        {"line\nbreak\x01", {1, 2, 3, 4, 5, 6.25}},
        {"中文词", {2, 0, 0, 0, 0, 0}},
        {"bad\xff", {2, 1, 0, 0, 0, 0}},
        {std::string(100, 'x'), {0, 0, 0, 0, 0, 0}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Progress progress = progress_of(c);
    EXPECT_EQ(saved_text(progress), tree_text(progress));
  }
}

// Many records with ids and numbers drawn from the odd kinds above, mixed as a long use makes them.
TEST(ProgressSave, ALargeMixedMapWritesTheBytesOfTheTree) {
  const std::vector<double> numbers = {
      0,    1,       2,       -0.0, 0.5, kSaveNow + 0.5, kSaveNow, 1e21,  1e-7, -3.5,
      2e53, 1.5e300, 123.456, 49,   9,   -1e22,          0.1,      1e-10, 4e15, 255};
  const std::vector<std::string> odd_ids = {"a\"q", "中", "tab\t", "00", "-1", "1.5", "x y"};
  // The standard fixes this engine's sequence for a given seed, and the draws are reduced with a
  // plain %, so every run builds the same map.
  std::mt19937_64 random(7);
  Progress progress;
  for (int i = 0; i < 3000; ++i) {
    std::string id;
    // About a quarter of the ids are digits, a quarter an odd prefix with i appended and the rest
    // plain. Prefix 00 with i = 17 gives 0017, all digits yet no array index because of the
    // leading zero.
    switch (random() % 4) {
      case 0:
        id = std::to_string(random() % 5000);
        break;
      case 1:
        id = odd_ids[random() % odd_ids.size()] + std::to_string(i);
        break;
      default:
        id = "card" + std::to_string(random());
    }
    CardProgress entry{};
    for (double& value : entry)
      value = numbers[random() % numbers.size()];
    library::put_progress_entry(progress, id, entry);
  }
  const std::string saved = saved_text(progress);
  const std::string expected = tree_text(progress);
  // With both ends given, mismatch stops at the shorter text, so at never exceeds saved.size() and
  // substr stays valid. The failure message then shows 40 bytes from the first difference instead
  // of two whole files.
  const auto at = static_cast<size_t>(
      std::mismatch(saved.begin(), saved.end(), expected.begin(), expected.end()).first -
      saved.begin());
  EXPECT_TRUE(saved == expected) << "first difference at byte " << at << ": "
                                 << saved.substr(at, 40);
}

}  // namespace
}  // namespace zv_core
