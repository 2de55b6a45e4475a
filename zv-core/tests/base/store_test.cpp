#include "zv_core/base/store.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include "test_files.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/text.hpp"

namespace {

using zv_test::read_file;
using zv_test::TempFolder;
using zv_test::write_file;

namespace fs = std::filesystem;
namespace json = zv_core::json;
namespace store = zv_core::store;
using store::Millis;
using zv_core::Json;

// True when the name is the prefix followed by the 13 digits of a current epoch-ms time.
bool is_backup_name(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 13 || name.rfind(prefix, 0) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MarkDirty, TheFirstDeadlineStandsForAStreamOfChanges) {
  const store::Instant t0{};
  auto settings = store::make_store("settings.json", true);
  store::mark_dirty(settings, Millis(300), t0);
  store::mark_dirty(settings, Millis(300), t0 + Millis(200));
  EXPECT_EQ(settings.deadline, t0 + Millis(300));
  EXPECT_FALSE(store::is_due(settings, t0 + Millis(299)));
  EXPECT_TRUE(store::is_due(settings, t0 + Millis(300)));

  auto progress = store::make_store("progress.json", false);
  store::mark_dirty(progress, Millis(5000), t0);
  store::mark_dirty(progress, Millis(400), t0 + Millis(400));
  EXPECT_EQ(progress.deadline, t0 + Millis(5000));
}

TEST(SaveStore, WritesOnlyWhenDirtyAndClearsTheDeadline) {
  TempFolder folder;
  auto settings = store::make_store(folder.path() / "settings.json", true);
  int builds = 0;
  const auto build = [&] {
    ++builds;
    return Json::parse(R"({"a": 1})");
  };
  store::save_store(settings, build);
  EXPECT_EQ(builds, 0);
  EXPECT_FALSE(fs::exists(settings.path));
  EXPECT_FALSE(settings.deadline);

  store::mark_dirty(settings, Millis(300), store::Clock::now());
  store::save_store(settings, build);
  EXPECT_EQ(builds, 1);
  EXPECT_FALSE(settings.dirty);
  EXPECT_FALSE(settings.deadline);
  EXPECT_EQ(read_file(settings.path), "{\n  \"a\": 1\n}");
}

TEST(SaveFile, CreatesMissingFoldersAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const fs::path target = folder.path() / "a" / "b" / "library.json";
  EXPECT_TRUE(store::save_file(target, "[]").ok());
  EXPECT_EQ(read_file(target), "[]");
  EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{"library.json"});
}

// A write cut short by a full disk must leave the previous file whole.
TEST(SaveStore, AWriteFailingPartWayKeepsTheOldFileAndStaysDirty) {
  TempFolder folder;
  auto library = store::make_store(folder.path() / "library.json", true);
  write_file(library.path, "old contents");

  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = original;
  limited.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  store::mark_dirty(library, Millis(400), store::Clock::now());
  testing::internal::CaptureStderr();
  store::save_store(library, [] { return Json(std::string(1000, 'x')); });
  const std::string log = testing::internal::GetCapturedStderr();

  setrlimit(RLIMIT_FSIZE, &original);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(read_file(library.path), "old contents");
  // The failed write took its temporary file with it.
  EXPECT_FALSE(fs::exists(folder.path() / "library.json.tmp"));
  EXPECT_TRUE(library.dirty);
  EXPECT_FALSE(library.deadline);
  EXPECT_EQ(log.rfind("[store] 保存 library.json 失败：", 0), 0u) << log;

  // The next change schedules a fresh save, which succeeds.
  const auto now = store::Clock::now();
  store::mark_dirty(library, Millis(400), now);
  EXPECT_EQ(library.deadline, now + Millis(400));
  store::save_store(library, [] { return Json("new"); });
  EXPECT_EQ(read_file(library.path), "\"new\"");
  EXPECT_FALSE(fs::exists(folder.path() / "library.json.tmp"));
}

TEST(SaveStore, AFailedRenameIsLoggedAndRetriedLater) {
  TempFolder folder;
  auto books = store::make_store(folder.path() / "books.json", true);
  fs::create_directories(books.path / "occupied");  // a non-empty folder cannot be renamed over
  store::mark_dirty(books, Millis(400), store::Clock::now());
  testing::internal::CaptureStderr();
  store::save_store(books, [] { return Json::object(); });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(books.dirty);
  EXPECT_FALSE(books.deadline);
  EXPECT_EQ(log.rfind("[store] 保存 books.json 失败：", 0), 0u) << log;
  // The temporary went with the failure; what stood at the path stays.
  EXPECT_FALSE(fs::exists(folder.path() / "books.json.tmp"));
  EXPECT_TRUE(fs::is_directory(books.path / "occupied"));
}

// A save written in pieces gives the bytes a save made whole gives, lands after a save still on its
// way to the writer thread, and records a failure as any save does.
TEST(SaveStore, ASaveInPiecesWritesWhatAWholeSaveWritesAfterTheSavesBeforeIt) {
  TempFolder folder;
  Json words = Json::array();
  for (int i = 0; i < 30'000; ++i)
    words.push_back("word " + std::to_string(i));
  const auto write_words = [&](json::Writer& writer, const store::PieceDone& piece_done) {
    writer.begin_array();
    for (const Json& word : words) {
      writer.string(word.get<std::string>());
      piece_done();
    }
    writer.end_array();
  };
  auto whole = store::make_store(folder.path() / "whole.json", true);
  store::mark_dirty(whole, Millis(0), store::Clock::now());
  ASSERT_TRUE(store::save_store(whole, [&] { return words; }).ok());

  auto pieces = store::make_store(folder.path() / "pieces.json", true);
  pieces.write_behind = true;
  store::mark_dirty(pieces, Millis(0), store::Clock::now());
  ASSERT_TRUE(store::save_store(pieces, [] { return Json("older"); }).ok());
  store::mark_dirty(pieces, Millis(0), store::Clock::now());
  ASSERT_TRUE(store::save_store_in_pieces(pieces, write_words).ok());
  EXPECT_FALSE(pieces.queued);
  EXPECT_FALSE(pieces.dirty);
  EXPECT_TRUE(pieces.on_disk);
  EXPECT_GT(read_file(pieces.path).size(), 3u * 64 * 1024) << "several pieces";
  EXPECT_EQ(read_file(pieces.path), read_file(whole.path));

  fs::remove(pieces.path);
  fs::create_directories(pieces.path / "occupied");
  store::mark_dirty(pieces, Millis(0), store::Clock::now());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store::save_store_in_pieces(pieces, write_words).ok());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.rfind("[store] 保存 pieces.json 失败：", 0), 0u) << log;
  EXPECT_TRUE(pieces.dirty);
  EXPECT_TRUE(pieces.failure);
}

// A store that writes behind learns of a failed write only when it takes the outcome in; until
// then the store is clean, and a save waited for sees the error of the write it waited for.
TEST(SaveStore, AFailureWrittenBehindLeavesTheStoreDirtyOnceTakenIn) {
  TempFolder folder;
  auto books = store::make_store(folder.path() / "books.json", true);
  books.write_behind = true;
  fs::create_directories(books.path / "occupied");
  store::mark_dirty(books, Millis(400), store::Clock::now());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(store::save_store(books, [] { return Json("first"); }).ok());
  EXPECT_FALSE(books.dirty);
  ASSERT_TRUE(books.queued);
  books.queued->wait();
  store::take_finished_write(books);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(books.dirty);
  EXPECT_FALSE(books.deadline);
  EXPECT_FALSE(books.queued);
  EXPECT_EQ(log.rfind("[store] 保存 books.json 失败：", 0), 0u) << log;

  testing::internal::CaptureStderr();
  store::save_store(books, [] { return Json("second"); });
  EXPECT_FALSE(store::finish_writes(books).ok());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(books.dirty);

  fs::remove_all(books.path);
  store::save_store(books, [] { return Json("third"); });
  EXPECT_TRUE(store::finish_writes(books).ok());
  EXPECT_FALSE(books.dirty);
  EXPECT_EQ(read_file(books.path), "\"third\"");
}

// The reason a failed save gives, from a child process that makes the data folder as it needs:
// read-only by a mount of its own, or out of its reach as another user. Such a child can only be
// made with the rights to mount and to change users.
std::optional<std::string> failure_reason_in_child(const fs::path& folder,
                                                   const std::function<bool()>& prepare) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (!prepare()) ::_exit(3);
    const auto saved = store::save_file(folder / "settings.json", "{}");
    const std::string reason = saved ? "ok" : saved.error().reason;
    const bool written = ::write(pipe_fds[1], reason.data(), reason.size()) >= 0;
    ::_exit(written ? 0 : 4);
  }
  ::close(pipe_fds[1]);
  std::string reason;
  char buffer[64];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    reason.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return reason;
}

// A folder that may not be written is told apart from the other failures, which the user mends
// in other ways (space, a file in the way).
// On a disk that fills up, every failed write leaves the disk as it found it: the room its part
// took is free again for the next save of any file. A small tmpfs of its own is the full disk.
TEST(SaveFile, AWriteThatFillsTheDiskRemovesItsTemporaryAndTheNextSaveFits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the rights to mount";
  TempFolder temp;
  const fs::path disk = temp.path() / "disk";
  fs::create_directories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
  const std::string large(512 * 1024, 'x');
  const std::string piece(64 * 1024, 'y');
  struct Case {
    const char* what;
    std::function<zv_core::Result<void>(const fs::path&)> write;
  };
  const Case cases[] = {
      {"whole", [&](const fs::path& path) { return store::save_file(path, large); }},
      {"in pieces",
       [&](const fs::path& path) {
         return store::save_file_from(path, [&](const store::PutBytes& put) {
           for (int n = 0; n < 8; ++n)
             if (auto written = put(piece); !written) return written;
           return zv_core::success();
         });
       }},
  };
  for (const Case& c : cases) {
    const fs::path target = disk / "books" / "big.json";
    const auto written = c.write(target);
    ASSERT_FALSE(written.ok()) << c.what;
    EXPECT_EQ(written.error().message, std::system_category().message(ENOSPC)) << c.what;
    EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{}) << c.what;
    // Room for a data file of some size, as a settings or progress save needs.
    EXPECT_TRUE(store::save_file(disk / "progress.json", std::string(128 * 1024, 'p')).ok())
        << c.what;
    fs::remove(disk / "progress.json");
  }
  ::umount2(disk.c_str(), MNT_DETACH);
}

TEST(SaveFile, AFolderThatMayNotBeWrittenGivesItsOwnReason) {
  TempFolder temp;
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> prepare;
    std::string reason;
  };
  const Case cases[] = {
      {"a writable folder", [](const fs::path&) { return true; }, "ok"},
      {"a read-only file system",
       [](const fs::path& folder) {
         return ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr) == 0;
       },
       std::string(store::kNotWritable)},
      {"a folder of another user",
       [](const fs::path& folder) {
         return ::chmod(folder.c_str(), 0755) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
       },
       std::string(store::kNotWritable)},
      {"a folder missing under one of another user",
       [](const fs::path& folder) {
         fs::remove_all(folder);
         return ::setgid(65534) == 0 && ::setuid(65534) == 0;
       },
       std::string(store::kNotWritable)},
      {"a file in the folder's place",
       [](const fs::path& folder) {
         fs::remove_all(folder);
         write_file(folder, "x");
         return true;
       },
       ""},
      {"a full disk",
       [](const fs::path&) {
         std::signal(SIGXFSZ, SIG_IGN);
         const rlimit limited{1, 1};
         return ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
       },
       ""},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "needs the rights to mount and to change users";
  for (const Case& c : cases) {
    const fs::path folder = temp.path() / c.what / "data";
    fs::create_directories(folder);
    // Others may pass through to the folder; only its own rights stop them.
    for (const fs::path& above : {temp.path(), folder.parent_path()})
      fs::permissions(above, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    const auto reason = failure_reason_in_child(folder, [&] { return c.prepare(folder); });
    ASSERT_TRUE(reason) << c.what;
    EXPECT_EQ(*reason, c.reason) << c.what;
  }
}

TEST(LoadJson, AMissingFileGivesNothingSilently) {
  TempFolder folder;
  testing::internal::CaptureStderr();
  EXPECT_EQ(store::load_json(folder.path() / "settings.json"), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LoadJson, ACorruptFileIsMovedAsideWithItsBackupNamed) {
  TempFolder folder;
  const fs::path path = folder.path() / "settings.json";
  write_file(path, R"({"enabled": true, "speed": )");
  testing::internal::CaptureStderr();
  EXPECT_EQ(store::load_json(path), std::nullopt);
  const std::string log = testing::internal::GetCapturedStderr();

  const auto names = folder_names(folder.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(is_backup_name(names[0], "settings.json.corrupt-")) << names[0];
  EXPECT_EQ(read_file(folder.path() / names[0]), R"({"enabled": true, "speed": )");
  EXPECT_EQ(log.rfind("[store] settings.json 无法解析，已另存为 " + names[0] + "：", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// A file that exists but cannot be read is set aside too, so the next save cannot destroy it.
TEST(LoadJson, AnUnreadableFileIsSetAsideBeforeAnySave) {
  TempFolder folder;
  const fs::path path = folder.path() / "library.json";
  fs::create_directories(path);
  write_file(path / "inside", "data");
  testing::internal::CaptureStderr();
  EXPECT_EQ(store::load_json(path), std::nullopt);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.rfind("[store] 读不了 library.json：", 0), 0u) << log;
  EXPECT_FALSE(fs::exists(path));

  const auto names = folder_names(folder.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(is_backup_name(names[0], "library.json.unreadable-"));
  EXPECT_EQ(read_file(folder.path() / names[0] / "inside"), "data");
}

// Each file set aside is handed on once, under the name it is kept as, whatever the reason; a
// missing or sound file hands on nothing.
TEST(LoadJson, EachFileSetAsideIsTakenOnceToBeTold) {
  TempFolder folder;
  store::take_set_aside_files();
  write_file(folder.path() / "settings.json", "{");
  fs::create_directories(folder.path() / "library.json");
  write_file(folder.path() / "progress.json", "{}");
  testing::internal::CaptureStderr();
  for (const char* name : {"settings.json", "library.json", "progress.json", "books.json"})
    store::load_json(folder.path() / name);
  store::set_aside_corrupt(folder.path() / "progress.json", "wrong shape");
  testing::internal::GetCapturedStderr();

  const std::vector<store::SetAsideFile> told = store::take_set_aside_files();
  ASSERT_EQ(told.size(), 3u);
  const char* const prefixes[] = {"settings.json.corrupt-", "library.json.unreadable-",
                                  "progress.json.corrupt-"};
  for (size_t i = 0; i < told.size(); ++i) {
    EXPECT_TRUE(is_backup_name(told[i].kept_as, prefixes[i])) << told[i].kept_as;
    EXPECT_TRUE(told[i].kept_as.starts_with(told[i].name + "."));
    EXPECT_TRUE(fs::exists(folder.path() / told[i].kept_as));
  }
  EXPECT_TRUE(store::take_set_aside_files().empty());
}

// The files set aside stay findable on disk after the process that set them aside is gone: by
// their names alone, from a given time on, oldest first; no other file is taken for one.
TEST(SetAsideFiles, AreFoundOnDiskByTheTimeInTheirNames) {
  TempFolder folder;
  for (const char* name : {"library.json.corrupt-2000", "settings.json.unreadable-1000",
                           "books.json.corrupt-3000", "progress.json.corrupt-", "library.json",
                           "notes.corrupt-12x", "progress.v3.json", ".corrupt-5000"})
    write_file(folder.path() / name, "x");
  const auto names = [&](int64_t since) {
    std::vector<std::string> found;
    for (const store::SetAsideFile& file : store::set_aside_files_in(folder.path(), since))
      found.push_back(file.name + " " + file.kept_as);
    return found;
  };
  EXPECT_EQ(names(0), (std::vector<std::string>{
                          "settings.json settings.json.unreadable-1000",
                          "library.json library.json.corrupt-2000",
                          "books.json books.json.corrupt-3000",
                      }));
  EXPECT_EQ(names(2000), (std::vector<std::string>{"library.json library.json.corrupt-2000",
                                                   "books.json books.json.corrupt-3000"}));
  EXPECT_TRUE(names(3001).empty());
  EXPECT_TRUE(store::set_aside_files_in(folder.path() / "missing", 0).empty());
}

// A data file of a newer version is copied as it is, once, and told once; one of the version
// known, or older, is not.
TEST(KeepNewerVersion, CopiesTheFileOnceBeforeItIsWrittenOver) {
  TempFolder folder;
  const fs::path path = folder.path() / "library.json";
  write_file(path, R"({"version":2,"decks":[],"future":1})");
  store::take_set_aside_files();
  store::keep_newer_version(path, 1, 1);
  store::keep_newer_version(path, 0.5, 1);
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"library.json"});
  store::keep_newer_version(path, 2, 1);
  EXPECT_EQ(read_file(folder.path() / "library.v2.json"), R"({"version":2,"decks":[],"future":1})");
  write_file(path, R"({"version":2,"decks":["changed"]})");
  store::keep_newer_version(path, 2, 1);
  EXPECT_EQ(read_file(folder.path() / "library.v2.json"), R"({"version":2,"decks":[],"future":1})");
  const auto told = store::take_set_aside_files();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].kept_as, "library.v2.json");
  EXPECT_TRUE(told[0].newer);
}

TEST(LoadJson, InvalidUtf8ReadsAsReplacementCharacters) {
  TempFolder folder;
  const fs::path path = folder.path() / "library.json";
  write_file(path,
             "{\"name\": \"a\xff\xfe"
             "b\"}");
  const auto value = store::load_json(path);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["name"],
            "a\uFFFD\uFFFD"
            "b");
}

// A pipe (like some special files) has no size ahead of reading: the read grows as it goes.
TEST(LoadJson, ReadsAFileWhoseSizeIsNotKnownAhead) {
  TempFolder folder;
  const fs::path path = folder.path() / "progress.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string text = "[";
  for (int i = 0; i < 20'000; ++i)
    text += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  text += "]";
  std::thread writer([&] { std::ofstream(path) << text; });
  const auto value = store::load_json(path);
  writer.join();
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), 20'000u);
  EXPECT_EQ((*value)[19'999], "19999");
}

TEST(Serialize, PrettyAndCompactFormsAreByteExact) {
  const Json books = Json::parse(R"({"version": 1, "books": []})");
  EXPECT_EQ(json::serialize(books, json::Form::pretty), "{\n  \"version\": 1,\n  \"books\": []\n}");

  const Json nested = Json::parse(R"({"a": [1, {"b": null, "c": {}}], "d": "x", "e": -2.5})");
  EXPECT_EQ(json::serialize(nested, json::Form::pretty),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": null,\n"
            "      \"c\": {}\n"
            "    }\n"
            "  ],\n"
            "  \"d\": \"x\",\n"
            "  \"e\": -2.5\n"
            "}");
  EXPECT_EQ(json::serialize(nested, json::Form::compact),
            R"({"a":[1,{"b":null,"c":{}}],"d":"x","e":-2.5})");
}

TEST(Serialize, EscapesOnlyQuotesBackslashesAndControls) {
  const Json value = Json("q\"b\\n\n\t\x01\x7f/é\u2028");
  EXPECT_EQ(json::to_compact(value), "\"q\\\"b\\\\n\\n\\t\\u0001\x7f/é\u2028\"");
  // Bytes that are not UTF-8 (a path, say) are written as replacement characters.
  EXPECT_EQ(json::to_compact(Json("a\xff")), "\"a\uFFFD\"");
}

std::string ascii_string(std::string_view text) {
  std::string out(json::ascii_string_room(text.size()), '\0');
  out.resize(static_cast<size_t>(json::ascii_string_chars(out.data(), text) - out.data()));
  return out;
}

// The form handed into a page: plain ASCII, and the same text when parsed again.
TEST(AsciiString, EscapesEveryCharacterOutsideAscii) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"plain / text", R"("plain / text")"},
      {"単語", R"("\u5358\u8a9e")"},
      {"é\u2028\u2029\x7f", R"("\u00e9\u2028\u2029)"
                            "\x7f\""},
      {"𠮷😀", R"("\ud842\udfb7\ud83d\ude00")"},
      {"q\"b\\\n\t\x01", R"("q\"b\\\n\t\u0001")"},
      {"a\xff\xe6\x97", R"("a\ufffd\ufffd")"},
      {"\"),alert(1)//</script>", R"("\"),alert(1)//</script>")"},
  };
  for (const auto& [text, written] : table) {
    SCOPED_TRACE(written);
    EXPECT_EQ(ascii_string(text), written);
    const auto parsed = json::parse_json(written);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed, Json(zv_core::text::make_valid_utf8(text)));
  }
}

// Text is passed eight bytes at a time: a character needing an escape is caught at every
// place in and around a word, and a run of plain text on either side is kept whole.
TEST(AsciiString, CatchesEveryCharacterWhereverItFallsInAWord) {
  const std::string specials[] = {"\"", "\\", "\n",  std::string(1, '\0'), "\x1f", "é",
                                  "単", "😀",  "\xff"};
  for (const std::string& special : specials) {
    for (size_t before = 0; before <= 17; ++before) {
      const std::string text = std::string(before, 'a') + special + std::string(17 - before, 'b');
      SCOPED_TRACE(text);
      const std::string written = ascii_string(text);
      EXPECT_TRUE(std::all_of(written.begin(), written.end(),
                              [](char c) { return c >= 0x20 && c < 0x7f; }));
      const auto parsed = json::parse_json(written);
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(*parsed, Json(zv_core::text::make_valid_utf8(text)));
    }
  }
}

// A value from outside (a page's message, an inbox file) may nest as deep as the parser allows.
// (The pretty form of such a value is quadratic in its depth by its nature, and is checked on the
// small values above.)
TEST(Serialize, TheDeepestValuesAreWritten) {
  constexpr size_t kDepth = json::kMaxNesting - 2;
  const std::string text =
      std::string(kDepth, '[') + R"({"a":7,"b":[],"c":{}})" + std::string(kDepth, ']');
  const Json deep = *json::parse_json(text);
  EXPECT_EQ(json::to_compact(deep), text);
}

TEST(Numbers, WholeRealsBecomeIntegersAndTheRestShortestText) {
  const std::pair<double, const char*> cases[] = {
      {6.0, "6"},
      {-3.0, "-3"},
      {-0.0, "0"},
      {0.06, "0.06"},
      {0.1, "0.1"},
      {1700000000123.0, "1700000000123"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {1e21, "1e+21"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    std::string written;
    json::write_number(written, value);
    EXPECT_EQ(written, text);
    EXPECT_EQ(json::to_compact(json::number_value(value)), text);
  }
  // A list written in one go is the same text as its numbers written one by one, in both forms.
  std::vector<double> values;
  std::string listed;
  for (const auto& [value, text] : cases) {
    values.push_back(value);
    listed += (listed.empty() ? "" : ",") + std::string(text);
  }
  for (const json::Form form : {json::Form::compact, json::Form::pretty}) {
    std::string in_one_go;
    std::string one_by_one;
    json::Writer whole(in_one_go, form);
    json::Writer each(one_by_one, form);
    whole.begin_object();
    each.begin_object();
    for (const auto& list : {values, std::vector<double>{}}) {
      whole.key("list");
      whole.numbers(list);
      each.key("list");
      each.begin_array();
      for (const double value : list)
        each.number(value);
      each.end_array();
    }
    whole.end_object();
    each.end_object();
    EXPECT_EQ(in_one_go, one_by_one);
    if (form == json::Form::compact) {
      EXPECT_EQ(in_one_go, "{\"list\":[" + listed + "],\"list\":[]}");
    }
  }
  EXPECT_TRUE(json::number_value(5.0).is_number_unsigned());
  EXPECT_TRUE(json::number_value(-5.0).is_number_integer());
  EXPECT_TRUE(json::number_value(0.5).is_number_float());
  EXPECT_TRUE(json::number_value(9007199254740992.0).is_number_float());
  EXPECT_TRUE(json::int_value(-1).is_number_integer());
  EXPECT_TRUE(json::int_value(1).is_number_unsigned());
}

// Whole reals and reals with a few decimals take short cuts; every real must still come out as
// the pages print it, at the edges of those short cuts (2^50, 2^53, 1, a trailing zero) most of
// all.
TEST(Numbers, EveryRealIsWrittenAsThePagesPrintIt) {
  std::vector<double> values = {0.5,
                                1.5,
                                -1.5,
                                1.05,
                                1.005,
                                1.0005,
                                0.999,
                                9.95,
                                99.995,
                                0.3,
                                1.1,
                                2.675,
                                1e15 + 0.5,
                                1125899906842.625,
                                1125899906842.6,
                                112589990684262.5,
                                1125899906842624.5,
                                4503599627370495.5,
                                9007199254740991.0,
                                9007199254740993.0,
                                1749988800000.5,
                                1749988800000.25};
  std::mt19937_64 random(11);
  for (int i = 0; i < 200'000; ++i) {
    const double scale = std::array<double, 4>{10, 100, 1000, 10000}[random() % 4];
    const auto digits = static_cast<double>(random() % (uint64_t{1} << (random() % 54)));
    values.push_back((i % 2 == 0 ? 1 : -1) * digits / scale);
    values.push_back(std::nextafter(digits / scale, 0.0));
    uint64_t bits = random();
    double any = 0;
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
  }
  for (const double value : values) {
    std::string written;
    json::write_number(written, value);
    const std::string printed = std::isfinite(value) ? zv_core::js::number_text(value) : "null";
    if (written != printed) {
      ADD_FAILURE() << printed << " written as " << written;
      return;
    }
  }
}

// A record written in one piece must be byte for byte what the key and the list give, whatever
// the key needs (escapes, invalid UTF-8, great length) and however long the numbers' text.
TEST(Numbers, AMemberOfNumbersIsItsKeyThenItsList) {
  const std::vector<std::string> keys = {"yZMOxHPilR4",
                                         "10",
                                         "",
                                         "a\"b\\c",
                                         "tab\there",
                                         "\x01",
                                         "中文",
                                         "\xff\xfe",
                                         std::string(64, 'k'),
                                         std::string(65, 'k')};
  const std::vector<std::vector<double>> lists = {
      {},
      {0, 24, 4, 1749783644338, 1, 1749988800000.5},
      {-1.2345678901234567e-308, -1.2345678901234567e-6, -1.2345678901234568e20, -1e21,
       -9007199254740993.0, -0.0, std::nan(""), -std::numeric_limits<double>::infinity()},
      {1, 2, 3, 4, 5, 6, 7, 8, 9},
  };
  for (const json::Form form : {json::Form::compact, json::Form::pretty}) {
    std::string in_one_piece;
    std::string key_then_list;
    json::Writer whole(in_one_piece, form);
    json::Writer parts(key_then_list, form);
    whole.begin_object();
    parts.begin_object();
    for (const auto& key : keys) {
      for (const auto& list : lists) {
        whole.member_numbers(key, list);
        parts.key(key);
        parts.numbers(list);
      }
    }
    whole.end_object();
    parts.end_object();
    EXPECT_EQ(in_one_piece, key_then_list);
  }
  std::string one;
  json::Writer(one, json::Form::compact).member_numbers("a", lists[2]);
  EXPECT_EQ(one,
            "\"a\":[-1.2345678901234567e-308,-0.0000012345678901234567,-123456789012345680000,"
            "-1e+21,-9007199254740992,0,null,null]");
}

TEST(Parse, KeepsInsertionOrderAndLetsTheLastDuplicateWinInPlace) {
  const Json value = json::parse_json(R"({"b": 1, "a": 2, "b": 3})").value();
  EXPECT_EQ(json::to_compact(value), R"({"b":3,"a":2})");
  EXPECT_FALSE(json::parse_json("{").ok());
  EXPECT_NE(json::parse_json("{").error().message, "");
}

TEST(Parse, ALargeObjectKeepsOrderAndFindsEveryKey) {
  std::string text = "{";
  constexpr int kKeys = 100000;
  for (int i = kKeys - 1; i >= 0; --i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i > 0 ? "," : "");
  }
  text += ",\"k5\":\"again\"}";
  const Json value = json::parse_json(text).value();
  ASSERT_EQ(value.size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(value.begin().key(), "k99999");
  EXPECT_EQ(value["k5"], "again");
  EXPECT_EQ(value["k77777"], 77777);
  // Erasing keeps the remaining order and the index in step.
  Json copy = value;
  copy.erase("k99999");
  EXPECT_EQ(copy.begin().key(), "k99998");
  EXPECT_EQ(copy["k1"], 1);
  EXPECT_EQ(copy.count("k99999"), 0u);
}

TEST(FileNameText, GivesTheLastComponentAsText) {
  EXPECT_EQ(store::file_name_text("/a/b/settings.json"), "settings.json");
  EXPECT_EQ(store::file_name_text("settings.json"), "settings.json");
  EXPECT_EQ(store::file_name_text("/a/b/"), "b");
  EXPECT_EQ(store::file_name_text("/a/x\xff.json"), "x\uFFFD.json");
  EXPECT_EQ(store::file_name_text("/"), "");
  EXPECT_EQ(store::file_name_text(".."), "");
}

TEST(ListFiles, ListsEveryNonFolderEntryRecursively) {
  TempFolder folder;
  write_file(folder.path() / "a.txt", "a");
  fs::create_directories(folder.path() / "sub" / "deeper");
  write_file(folder.path() / "sub" / "b.txt", "b");
  write_file(folder.path() / "sub" / "deeper" / "c.txt", "c");
  fs::create_directory_symlink(folder.path() / "sub", folder.path() / "link");
  std::vector<std::string> entries;
  EXPECT_TRUE(store::list_files(folder.path(), "", entries).ok());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"a.txt", "link", "sub/b.txt", "sub/deeper/c.txt"}));

  std::vector<std::string> missing;
  EXPECT_FALSE(store::list_files(folder.path(), "nope", missing).ok());
  EXPECT_TRUE(missing.empty());
}

TEST(FileExists, FollowsSymbolicLinks) {
  TempFolder folder;
  write_file(folder.path() / "real", "x");
  fs::create_symlink(folder.path() / "real", folder.path() / "good");
  fs::create_symlink(folder.path() / "gone", folder.path() / "dangling");
  EXPECT_TRUE(store::file_exists(folder.path() / "good"));
  EXPECT_FALSE(store::file_exists(folder.path() / "dangling"));
  EXPECT_FALSE(store::file_exists(folder.path() / "none"));
}

}  // namespace
