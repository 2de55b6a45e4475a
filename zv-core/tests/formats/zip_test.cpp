/*
 * Tests opening ZIP archives and reading their entries, from memory and from a file descriptor.
 * Archives come from fixture files or are put together by zip_of and end_record, which allows
 * sizes, counts and offsets that do not fit the data. Results are turned into short strings by
 * failure_code and read_failure, so one comparison covers both the outcome and the exact message.
 * Some tests change the records of an opened archive or cut its file short, to show which facts
 * are taken at opening and which are checked at reading.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "test_files.hpp"
#include "zip_writer.hpp"
#include "zv_core/formats/zip.hpp"

namespace {

namespace formats = zv_core::formats;
using formats::ZipArchive;
using zv_test::deflate_raw;
using zv_test::put16;
using zv_test::put32;
using zv_test::zip_of;

std::string fixture(const std::string& name) {
  return zv_test::read_file(std::string(ZV_SOURCE_DIR) + "/tests/fixtures/epub/" + name);
}

// Builds a bare end-of-directory record of 22 bytes with no comment. With zero arguments it is by
// itself a valid empty archive; other values describe a directory that is not there.
std::string end_record(uint16_t count, uint32_t dir_size, uint32_t dir_offset) {
  std::string out;
  put32(out, 0x06054b50);
  // One 32-bit zero fills the two 16-bit disk number fields.
  put32(out, 0);
  // The count is written twice: entries on this disk, then entries in total.
  put16(out, count);
  put16(out, count);
  put32(out, dir_size);
  put32(out, dir_offset);
  put16(out, 0);
  return out;
}

// Reports a failure and goes on with an empty archive, because the ASSERT macros cannot be used in
// a function that returns a value. The archive is opened over a view, so callers keep the bytes
// alive while they use it.
ZipArchive open_ok(std::string_view bytes) {
  zv_core::Result<ZipArchive> opened = formats::open_zip(bytes);
  if (!opened) {
    ADD_FAILURE() << "open failed";
    return ZipArchive(std::string_view());
  }
  return std::move(opened).value();
}

std::string error_text(const zv_core::Error& error) {
  // A system error takes precedence; its text depends on the platform, so the tests expect only
  // the reason and message form.
  if (error.system) return error.system.message();
  return error.reason + ": " + error.message;
}

std::string failure_code(const zv_core::Result<ZipArchive>& opened) {
  return opened ? "opened" : error_text(opened.error());
}

// Keeps three outcomes apart: an error gives its text, a name that is not in the archive gives
// "absent", and contents follow "read: ", so an empty entry differs from a missing one.
std::string read_failure(const zv_core::Result<std::optional<std::string>>& read) {
  if (!read) return error_text(read.error());
  return *read ? "read: " + **read : "absent";
}

TEST(ZipOpen, EndRecordRules) {
  // 21 bytes is one less than the smallest end record.
  EXPECT_EQ(failure_code(formats::open_zip(std::string(21, 'x'))),
            "not-epub: 这不是 EPUB 电子书（它不是一个 ZIP 包）。");
  EXPECT_EQ(failure_code(formats::open_zip(end_record(0, 0, 0))), "opened");
  EXPECT_TRUE(open_ok(end_record(0, 0, 0)).entries.empty());
  EXPECT_EQ(failure_code(formats::open_zip(fixture("trailing-large.zip"))),
            "not-epub: 这不是 EPUB 电子书（它不是一个 ZIP 包）。");
  // A count at its largest value is an archive of too many entries, whatever its size.
  EXPECT_EQ(failure_code(formats::open_zip(end_record(0xFFFF, 0, 0))),
            "too-big: 这个文件里的东西太多了（装了 65,535 个以上文件的压缩包读不了）。");
  // An offset at its largest 32-bit value is reported as an archive above 4 GB, although this one
  // has only 22 bytes.
  EXPECT_EQ(failure_code(formats::open_zip(end_record(1, 0, 0xFFFFFFFF))),
            "too-big: 这个文件太大了（超过 4 GB 的压缩包读不了）。");
  // A directory said to lie beyond the end of the file.
  EXPECT_EQ(failure_code(formats::open_zip(end_record(1, 46, 1000))),
            "broken: 这个文件不完整或者已经损坏。");
}

TEST(ZipOpen, TrailingBytesWithinTheCommentReachStillOpen) {
  const std::string bytes = fixture("trailing-small.zip");
  ZipArchive archive = open_ok(bytes);
  EXPECT_EQ(read_failure(formats::read_entry(archive, "a.txt")), "read: kept");
}

TEST(ZipOpen, TheEndRecordNearerTheEndWins) {
  // The end record written by zip_of lists a.txt, and the one appended after it lists nothing. No
  // entries means that the last one was used.
  const std::string bytes = zip_of({{"a.txt", "x", 0, 1}}) + end_record(0, 0, 0);
  EXPECT_TRUE(open_ok(bytes).entries.empty());
}

TEST(ZipOpen, ACutDirectoryKeepsTheEntriesBeforeTheCut) {
  const std::string bytes = fixture("cut-directory.zip");
  ZipArchive archive = open_ok(bytes);
  EXPECT_EQ(formats::list_entries(archive), (std::vector<std::string>{"one.txt", "two.txt"}));
  EXPECT_EQ(read_failure(formats::read_entry(archive, "two.txt")), "read: 2");
}

TEST(ZipOpen, DuplicateNamesTakeTheLaterRecordAtTheFirstPlace) {
  const std::string bytes = fixture("duplicates.zip");
  ZipArchive archive = open_ok(bytes);
  EXPECT_EQ(formats::list_entries(archive), (std::vector<std::string>{"a.txt", "B.txt", "b.TXT"}));
  EXPECT_EQ(read_failure(formats::read_entry(archive, "a.txt")), "read: second");
  // No entry is stored as A.TXT, so the lookup falls back to ignoring case and finds a.txt.
  EXPECT_EQ(read_failure(formats::read_entry(archive, "A.TXT")), "read: second");
  // An exact match comes first, even though the variant b.TXT is the one a lookup without case
  // would take.
  EXPECT_EQ(read_failure(formats::read_entry(archive, "B.txt")), "read: upper");
  // Neither stored name is exact: the later of the two case variants is read.
  EXPECT_EQ(read_failure(formats::read_entry(archive, "b.txt")), "read: later");
  EXPECT_EQ(read_failure(formats::read_entry(archive, "c.txt")), "absent");
}

TEST(ZipOpen, InvalidNameBytesBecomeReplacementCharacters) {
  const std::string bytes = fixture("bad-name.zip");
  EXPECT_EQ(formats::list_entries(open_ok(bytes)),
            (std::vector<std::string>{"caf\xEF\xBF\xBD!.txt"}));
}

TEST(ZipRead, EntryFailures) {
  const std::string encrypted = fixture("encrypted.zip");
  ZipArchive locked = open_ok(encrypted);
  EXPECT_EQ(read_failure(formats::read_entry(locked, "secret.txt")),
            "drm: 这本书是加密的，读不出正文。");
  // Encryption is reported before an oversized record.
  locked.entries[0].second.uncompressed_size = formats::kPartCap + 1;
  EXPECT_EQ(read_failure(formats::read_entry(locked, "secret.txt")),
            "drm: 这本书是加密的，读不出正文。");

  const std::string bzip2 = fixture("method12.zip");
  ZipArchive unknown = open_ok(bzip2);
  EXPECT_EQ(read_failure(formats::read_entry(unknown, "text.xhtml")),
            "broken: 这本书用了不认识的压缩方式，读不了。");

  const std::string extra = fixture("local-extra.zip");
  ZipArchive shifted = open_ok(extra);
  EXPECT_EQ(read_failure(formats::read_entry(shifted, "a.txt")), "read: payload");

  const std::string deflated = deflate_raw(std::string(1000, 'a'));
  // Each item is a name, the stored bytes, the method (8 is deflate, 0 is stored as is) and the
  // uncompressed size to record. The second item has only half of its stream but still records
  // 1000.
  const std::string cut = zip_of({{"whole", deflated, 8, 1000},
                                  {"cut", deflated.substr(0, deflated.size() / 2), 8, 1000},
                                  {"header", "x", 0, 1}});
  ZipArchive archive = open_ok(cut);
  EXPECT_EQ(read_failure(formats::read_entry(archive, "whole")), "read: " + std::string(1000, 'a'));
  EXPECT_EQ(read_failure(formats::read_entry(archive, "cut")),
            "broken: 这个文件不完整或者已经损坏。");
  // No local header begins at offset 1, so the read has to fail although the directory record was
  // accepted at opening.
  archive.entries[2].second.local_header_offset = 1;
  EXPECT_EQ(read_failure(formats::read_entry(archive, "header")),
            "broken: 这个文件不完整或者已经损坏。");
  // A failed read leaves the other entries readable.
  EXPECT_EQ(read_failure(formats::read_entry(archive, "whole")), "read: " + std::string(1000, 'a'));
}

TEST(ZipRead, SizeCaps) {
  const std::string exact(formats::kPartCap, 'z');
  const std::string bomb = deflate_raw(std::string(formats::kPartCap + 1, 'z'));
  // The cap itself is allowed and one byte more is not. For "exact" the recorded 100 is far too
  // small, yet the whole entry is read. "over" is refused for its recorded size, with a single
  // byte stored. "bomb" records 100 and is stopped only when its output passes the cap, which
  // counts as broken and not as too big.
  const std::string bytes = zip_of({{"exact", deflate_raw(exact), 8, 100},
                                    {"stored", exact, 0, static_cast<uint32_t>(exact.size())},
                                    {"over", "x", 0, static_cast<uint32_t>(exact.size() + 1)},
                                    {"bomb", bomb, 8, 100}});
  ZipArchive archive = open_ok(bytes);
  const auto whole = formats::read_entry(archive, "exact");
  // The first check is that the read succeeded, the second that the entry exists.
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ((*whole)->size(), formats::kPartCap);
  EXPECT_EQ((*formats::read_entry(archive, "stored"))->size(), formats::kPartCap);
  EXPECT_EQ(read_failure(formats::read_entry(archive, "over")),
            "too-big: 这本书里有一页大得不正常，读不了。");
  EXPECT_EQ(read_failure(formats::read_entry(archive, "bomb")),
            "broken: 这个文件不完整或者已经损坏。");
}

// A recorded size is only believed as far as the stored stream can reach: one that claims far
// more holds no more memory than its stream fills, while an honest one is read with no regrowth
// (which would at least double it) and one too small still grows, from memory or from a file.
TEST(ZipRead, ARecordedSizeHoldsNoMoreMemoryThanItsStreamCanFill) {
  std::string text;
  // The scattered numbers keep deflate from shrinking the text to almost nothing. The largest
  // product, 19999 * 7919 = 158372081, fits in an int.
  for (int i = 0; i < 20000; ++i)
    text += std::to_string(i * 7919 % 10007) + (i % 13 == 0 ? "\n" : " ");
  const std::string deflated = deflate_raw(text);
  const std::string run(1 << 20, 'z');
  const auto size = static_cast<uint32_t>(text.size());
  const auto claimed = static_cast<uint32_t>(formats::kPartCap);
  const std::string broken = "broken: 这个文件不完整或者已经损坏。";
  struct Case {
    std::string name;
    std::string stored;
    uint32_t recorded;
    std::string read;
    // An upper bound, not reached, for the capacity of the returned string. It is compared only
    // after a successful read, so the 0 of the failing rows has no effect.
    size_t held_below;
  };
  // "few" claims the full cap but must hold less than 64 KiB. "run" packs 1 MiB of one letter into
  // a tiny stream and may hold up to 4 MiB. "short" records 100 for a longer text and only has to
  // be read in full, so its bound is SIZE_MAX.
  const std::vector<Case> cases = {
      {"few", deflate_raw("a few bytes"), claimed, "read: a few bytes", 65536},
      {"run", deflate_raw(run), claimed, "read: " + run, 4 << 20},
      {"honest", deflated, size, "read: " + text, 2 * text.size()},
      {"short", deflated, 100, "read: " + text, SIZE_MAX},
      {"bomb", deflate_raw(std::string(formats::kPartCap + 1, 'z')), claimed, broken, 0},
      {"cut", deflated.substr(0, deflated.size() / 2), claimed, broken, 0},
  };
  std::vector<zv_test::ZipItem> items;
  for (const Case& entry : cases)
    items.push_back({entry.name, entry.stored, 8, entry.recorded});
  const std::string bytes = zip_of(items);
  zv_test::TempFolder folder;
  const auto path = folder.path() / "book.zip";
  zv_test::write_file(path, bytes);
  ZipArchive in_memory = open_ok(bytes);
  // The descriptor goes straight to open_zip and the test keeps no copy, so closing it is left to
  // the other side.
  zv_core::Result<ZipArchive> in_file =
      formats::open_zip(::open(path.c_str(), O_RDONLY | O_CLOEXEC), bytes.size());
  ASSERT_TRUE(in_file);
  for (ZipArchive* archive : {&in_memory, &*in_file}) {
    for (const Case& entry : cases) {
      const auto read = formats::read_entry(*archive, entry.name);
      EXPECT_EQ(read_failure(read), entry.read) << entry.name;
      if (read && *read) {
        // Capacity is compared because size would not show memory that was reserved and left
        // unused.
        EXPECT_LT((*read)->capacity(), entry.held_below) << entry.name;
      }
    }
  }
}

// An entry read in pieces: what read_entry gives for it, and whether every piece was within
// the size.
std::pair<std::string, bool> read_pieces(ZipArchive& archive, const std::string& name,
                                         size_t size) {
  std::string joined;
  bool within = true;
  const auto read = formats::read_entry_pieces(archive, name, size, [&](std::string_view piece) {
    // Once a piece is empty or too long, the flag stays false for the rest of the read.
    within = within && !piece.empty() && piece.size() <= size;
    joined.append(piece);
  });
  // Pieces may have arrived before the error; they are dropped, so the text equals that of a
  // failed whole read.
  if (!read) return {error_text(read.error()), within};
  // Wrapping the joined text as a successful result lets read_failure add the same prefix as for a
  // whole read.
  return {*read ? read_failure({joined}) : "absent", within};
}

TEST(ZipRead, PiecesGiveWhatTheWholeReadGives) {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += std::to_string(i * 7919 % 10007) + (i % 13 == 0 ? "\n" : " ");
  const std::string deflated = deflate_raw(text);
  const std::string bomb = deflate_raw(std::string(formats::kPartCap + 1, 'z'));
  const auto size = static_cast<uint32_t>(text.size());
  // Covers both methods, an empty entry, a cut stream, a recorded size far above the real one and
  // a method that is not supported. "bomb" goes past the cap and is read separately below, with
  // one piece size.
  const std::string bytes =
      zip_of({{"deflated", deflated, 8, size},
              {"stored", text, 0, size},
              {"empty", "", 0, 0},
              {"cut", deflated.substr(0, deflated.size() / 2), 8, size},
              {"bomb", bomb, 8, 100},
              {"claimed", deflate_raw("a few bytes"), 8, static_cast<uint32_t>(formats::kPartCap)},
              {"odd", "x", 12, 1}});
  ZipArchive archive = open_ok(bytes);
  for (const char* name : {"deflated", "stored", "empty", "cut", "claimed", "odd", "missing"}) {
    // The text is just under 100,000 bytes, so 1000 splits it many times while 262144 can hold it
    // in one piece.
    for (size_t piece : {size_t{1000}, size_t{4096}, size_t{262144}}) {
      const auto [read, within] = read_pieces(archive, name, piece);
      EXPECT_EQ(read, read_failure(formats::read_entry(archive, name))) << name << " " << piece;
      EXPECT_TRUE(within) << name << " " << piece;
    }
  }
  EXPECT_EQ(read_pieces(archive, "bomb", 262144).first, "broken: 这个文件不完整或者已经损坏。");
}

TEST(ZipOpen, AFailedOpenClosesTheFile) {
  zv_test::TempFolder folder;
  const auto path = folder.path() / "not.zip";
  zv_test::write_file(path, "not a zip at all, just text");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // 27 is the length of the text written above.
  EXPECT_EQ(failure_code(formats::open_zip(fd, 27)),
            "not-epub: 这不是 EPUB 电子书（它不是一个 ZIP 包）。");
  // fcntl gives -1 for a descriptor that is not open. This holds only if nothing else opens a file
  // in between, since the number could be used again.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(ZipRead, AFileThatShrinksAfterOpeningIsBroken) {
  zv_test::TempFolder folder;
  const auto path = folder.path() / "book.zip";
  const std::string bytes =
      zip_of({{"first", "one", 0, 3}, {"second", std::string(5000, 's'), 0, 5000}});
  zv_test::write_file(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  zv_core::Result<ZipArchive> opened = formats::open_zip(fd, bytes.size());
  ASSERT_TRUE(opened);
  ZipArchive& archive = *opened;
  EXPECT_EQ(read_failure(formats::read_entry(archive, "first")), "read: one");
  // The first entry lies within the first 100 bytes, while the 5000 bytes of the second do not.
  // The directory at the end of the file is cut off too, so reading "first" again also shows that
  // the directory was kept from opening.
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  EXPECT_EQ(read_failure(formats::read_entry(archive, "first")), "read: one");
  EXPECT_EQ(read_failure(formats::read_entry(archive, "second")),
            "broken: 这个文件不完整或者已经损坏。");
}

}  // namespace
