// The rules behind the page commands: who may call which, and the names, bytes and answers
// they take, without a page.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/context.hpp"
#include "ipc/channel.hpp"
#include "program/page_commands.hpp"
#include "test_files.hpp"

namespace zorvane::testing {
namespace {

using zv_core::Json;

// Label, page address and command count together: the localhost page gets lookup_msg in the lookup
// window, but no ipc in the manager.
TEST(CommandPermission, EachWindowHasItsCommandsFromItsOwnPagesOnly) {
  const std::string own = shell::page_url("renderer/manager/index.html");
  const std::string local_web = "http://localhost:8123/reader.html";
  const std::string other = "https://example.com/";
  struct Case {
    const char* label;
    // A reference, so the address strings above must outlive the table.
    const std::string& page;
    const char* command;
    bool permitted;
  };
  const Case cases[] = {
      {"manager", own, "read_xlsx", true},   {"overlay-0", own, "ipc", true},
      {"overlay", own, "ipc", false},        {"manager", local_web, "ipc", false},
      {"manager", own, "lookup_msg", false}, {"lookup", local_web, "lookup_msg", true},
      {"lookup", own, "dev_result", true},   {"lookup", other, "lookup_msg", false},
      {"lookup", own, "ipc", false},         {"stranger", own, "ipc", false},
      {"card", own, "dev_log", true},        {"lookup", local_web, "dev_log", false},
      {"speech", own, "nonsense", false},    {"card", other, "dev_result", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(program::command_permitted(c.label, c.page, c.command), c.permitted)
        << c.label << " " << c.page << " " << c.command;
}

// An escape that does not parse is kept and decoding goes on with the next character: in %%41 the
// first % stays and %41 becomes A. A plus sign before one hex digit is accepted, so %+A is byte
// 10. Invalid UTF-8 becomes the replacement character, one for the cut-off pair E4 B9.
TEST(PercentDecode, Table) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"%E4%B9%A6.epub", "书.epub"},
      {"a%2", "a%2"},
      {"%zz", "%zz"},
      {"%+A", "\n"},
      {"%-1x", "%-1x"},
      {"100%", "100%"},
      {"%41%4a%4A", "AJJ"},
      {"%FF.epub", "\xEF\xBF\xBD.epub"},
      {"%E4%B9", "\xEF\xBF\xBD"},
      {"plain name.epub", "plain name.epub"},
      {"%%41", "%A"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(program::percent_decode(input), expected) << input;
}

TEST(PdfAssetNames, Table) {
  for (const char* good : {"openjpeg.wasm", "_x", "9.bcmap", "Adobe-GB1-UCS2.bcmap"})
    EXPECT_TRUE(program::valid_pdf_asset_name(good)) << good;
  // A dot or hyphen is refused at the start of a name, though both pass later in it, as in
  // Adobe-GB1-UCS2.bcmap.
  for (const char* bad : {"", ".hidden", "../x", "a/b", "-x", "a b", "é.bcmap", "a\\b"})
    EXPECT_FALSE(program::valid_pdf_asset_name(bad)) << bad;
}

// The reader would take over the reply slot, so without an upload the answer has to come from
// start_workbook_read itself.
TEST(WorkbookRead, MissingUploadIsAnsweredWithTheFailureAtOnce) {
  auto [slot, answer] = ipc::make_reply_future();
  bool reader_ran = false;
  program::start_workbook_read(
      std::nullopt, std::move(slot),
      [&](std::string, std::optional<ipc::ReplySlot>) { reader_ran = true; });
  EXPECT_EQ(std::get<Json>(*answer.get()), program::workbook_failure());
  EXPECT_FALSE(reader_ran);
}

TEST(WorkbookRead, MissingReaderIsAnsweredWithTheFailureAtOnce) {
  auto [slot, answer] = ipc::make_reply_future();
  program::start_workbook_read(std::string(4, 'x'), std::move(slot), nullptr);
  EXPECT_EQ(std::get<Json>(*answer.get()), program::workbook_failure());
}

TEST(DroppedFileBytes, RegularFilesOnlyAndNoMoreThanOneBytePastTheCap) {
  zv_test::TempFolder folder;
  const auto at = [&](const char* name) { return folder.path() / name; };
  // The length is given because of the NUL inside: from the literal alone the string would end
  // after 5 bytes.
  const std::string words("a,b\r\n\0\xff", 7);
  zv_test::write_file(at("words.csv"), words);
  zv_test::write_file(at("empty.txt"), "");
  // Nothing writes to this pipe, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(at("book"));
  // One byte past the cap lets a caller tell a file that is too long from one that just fits: the
  // 7 bytes come back as 7 under cap 6 and as 6 under cap 5. An empty file gives an empty string,
  // not nullopt.
  const std::vector<std::tuple<const char*, size_t, std::optional<std::string>>> cases{
      {"words.csv", 7, words},     {"words.csv", 100, words},
      {"words.csv", 6, words},     {"words.csv", 5, words.substr(0, 6)},
      {"empty.txt", 0, ""},        {"pipe", 100, std::nullopt},
      {"book", 100, std::nullopt}, {"missing", 100, std::nullopt},
  };
  for (const auto& [name, cap, expected] : cases)
    EXPECT_EQ(program::read_dropped_file(at(name), cap), expected) << name << " cap " << cap;
}

}  // namespace
}  // namespace zorvane::testing
