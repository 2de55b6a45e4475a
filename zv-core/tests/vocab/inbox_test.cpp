/*
 * Runs the inbox over temporary folders and checks what a pass leaves behind: log lines, files,
 * decks in memory and library.json on disk. A test usually fills a data folder, loads it with
 * LoadedLibrary and calls run_inbox, which applies the files and then logs the reports. An applied
 * file is deleted, an unusable one gets .bad added to its name, and one whose changes could not be
 * saved stays for a later pass. AppliedFiles carries from pass to pass what must not be applied
 * again. The watcher tests stand apart and wait on WatchProbe for reports.
 */
#include "zv_core/vocab/inbox.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/vocab/inbox_watch.hpp"
#include "zv_core/vocab/json_decks.hpp"
#include "zv_core/vocab/library_ops.hpp"
#include "zv_core/vocab/progress.hpp"

namespace {

using zv_test::read_file;
using zv_test::TempFolder;
using zv_test::write_file;

namespace fs = std::filesystem;
namespace inbox = zv_core::inbox;
namespace json_decks = zv_core::json_decks;
namespace library = zv_core::library;
using zv_core::Json;

const fs::path kInboxFixtures = fs::path(ZV_SOURCE_DIR) / "tests" / "fixtures" / "inbox";

// A folder is listed in no fixed order, so the names are sorted to make them comparable. Hidden
// names such as .features are included.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::vector<std::string> inbox_texts_of(const Json& list) {
  std::vector<std::string> texts;
  for (const Json& item : list)
    texts.push_back(item.get<std::string>());
  return texts;
}

// A library loaded from a data folder, as the core set-up loads it.
struct LoadedLibrary {
  // Files the test wants loaded must be in the folder by now. Without library.json the library
  // starts with no decks, so a test can count the decks that inbox files make.
  explicit LoadedLibrary(const fs::path& data) {
    library::init_library(lib, data);
    lib.clock = [] { return int64_t{1'700'000'000'000}; };
    library::load_library(lib);
    library::load_progress(lib);
  }
  library::Library lib;
};

// One pass as the program runs it: applies, then logs what was applied.
void rescan(const fs::path& folder, library::Library& lib, inbox::AppliedFiles& applied) {
  inbox::log_inbox_results(inbox::process_inbox(folder, lib, applied));
}

// Runs the inbox over the folder and answers the log lines it wrote.
std::vector<std::string> run_inbox(const fs::path& folder, library::Library& lib) {
  // A new AppliedFiles for each call means no memory of earlier passes. Tests that need that
  // memory keep one of their own and call rescan.
  inbox::AppliedFiles applied;
  ::testing::internal::CaptureStderr();
  rescan(folder, lib, applied);
  return lines_of(::testing::internal::GetCapturedStderr());
}

// The parser's own message for a text, as the log shows it.
std::string parser_message(const std::string& text) {
  // The text must be one that fails to parse, because error() is read without a check.
  return zv_core::json::parse_json(text).error().message;
}

// One folder per scenario: the library and progress files to start from, the inbox's files,
// and expect.json with the log lines, the files left, the decks and the progress ids after.
class InboxScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(InboxScenario, AppliesTheFolderAsExpected) {
  const fs::path fixture = kInboxFixtures / GetParam();
  const Json expect = Json::parse(read_file(fixture / "expect.json"));
  TempFolder data;
  for (const char* name : {"library.json", "progress.json"}) {
    if (fs::exists(fixture / name)) fs::copy_file(fixture / name, data.path() / name);
  }
  const fs::path folder = data.path() / "inbox";
  // The pass deletes and renames files, so it works on a copy and the fixture stays as it is.
  fs::copy(fixture / "inbox", folder, fs::copy_options::recursive);
  LoadedLibrary loaded(data.path());
  library::Library& lib = loaded.lib;

  std::vector<std::string> log = run_inbox(folder, lib);

  std::vector<std::string> wanted_log = inbox_texts_of(expect["log"]);
  for (std::string& line : wanted_log) {
    // The parser's message stands in for PARSE; the failing file is named before it.
    if (line.ends_with(": PARSE")) {
      // The line starts with the 8 characters of "[inbox] " and ends with the 7 of ": PARSE".
      // "[inbox] a.json: PARSE" has 21 characters, which leaves 6 for the name, a.json.
      const std::string name = line.substr(8, line.size() - 8 - 7);
      // The text is read from the fixture, since the copy in the inbox may have been renamed by
      // the pass.
      line.replace(line.size() - 5, 5, parser_message(read_file(fixture / "inbox" / name)));
    }
  }
  EXPECT_EQ(log, wanted_log);
  EXPECT_EQ(folder_names(folder), inbox_texts_of(expect["files"]));
  if (expect.contains("contents")) {
    for (const auto& [name, bytes] : expect["contents"].items())
      EXPECT_EQ(read_file(folder / name), bytes.get<std::string>()) << name;
  }

  const Json& decks = expect["decks"];
  ASSERT_EQ(lib.decks.size(), decks.size());
  for (size_t i = 0; i < decks.size(); ++i) {
    const library::Deck& deck = lib.decks[i];
    const Json& want = decks[i];
    EXPECT_EQ(deck.name, want["name"].get<std::string>());
    if (want.contains("id")) {
      EXPECT_EQ(deck.id, want["id"].get<std::string>());
    }
    if (want.contains("enabled")) {
      EXPECT_EQ(deck.enabled, want["enabled"].get<bool>());
    }
    if (want.contains("lang")) {
      EXPECT_EQ(deck.lang, want["lang"].get<std::string>());
    }
    std::vector<std::string> fronts;
    Json cards = Json::array();
    for (const library::Card& card : deck.cards) {
      fronts.emplace_back(card.front());
      Json fields = library::card_json(card);
      // Ids are left out because expect.json cannot know those made while the test runs.
      fields.erase("id");
      cards.push_back(std::move(fields));
    }
    if (want.contains("fronts")) {
      EXPECT_EQ(fronts, inbox_texts_of(want["fronts"])) << deck.name;
    }
    if (want.contains("cards")) {
      EXPECT_EQ(cards, want["cards"]) << deck.name;
    }
  }
  if (expect.contains("progress")) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : lib.progress.cards)
      ids.push_back(id);
    // Sorting takes the order of the container out of the comparison, so expect.json has to list
    // the ids sorted.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, inbox_texts_of(expect["progress"]));
  }
}

// Every entry of the fixtures folder becomes a scenario, so a new one needs only a folder there.
// Sorting keeps the order of the tests the same on each run.
std::vector<std::string> scenario_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kInboxFixtures))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest takes only letters, digits and underscores in these names. Two folders that differ
// just in - and _ would end up with the same name, which it refuses.
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InboxScenario, ::testing::ValuesIn(scenario_names()), test_name);

// Entries that are not plain files must neither hang the pass nor fill the memory.
TEST(InboxFiles, OnlyRegularFilesWithinTheCapAreRead) {
  TempFolder data;
  const fs::path folder = data.path() / "inbox";
  fs::create_directory(folder);
  // Opening a pipe for reading normally waits until someone opens it for writing, which nobody
  // does here, so a pass that simply opened it would hang.
  ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
  // Reading /dev/zero never reaches an end, so a pass that followed the link would read on until
  // something stopped it.
  fs::create_symlink("/dev/zero", folder / "zero.json");
  write_file(data.path() / "outside.json", R"({"name": "Outside", "cards": ["x"]})");
  // The target is a valid deck file well within the cap, so what gets this entry refused is that
  // it is a link.
  fs::create_symlink(data.path() / "outside.json", folder / "link.json");
  fs::create_directory(folder / "folder.json");
  {
    const int fd = ::open((folder / "huge.json").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // One byte over the cap. Setting the size this way writes no data, so the test does not have
    // to produce 64 MB.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(inbox::kMaxFileBytes) + 1), 0);
    ::close(fd);
  }
  write_file(folder / "ok.json", R"({"name": "Fine", "cards": ["y"]})");
  LoadedLibrary loaded(data.path());

  const std::vector<std::string> log = run_inbox(folder, loaded.lib);

  // The refused entries are logged before ok.json, although that name sorts before pipe.json: what
  // was applied is logged only once the pass is over.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[inbox] folder.json: 不是普通文件，不读",
                     "[inbox] huge.json: 文件太大，不读（最多 64 MB）",
                     "[inbox] link.json: 不是普通文件，不读",
                     "[inbox] pipe.json: 不是普通文件，不读",
                     "[inbox] zero.json: 不是普通文件，不读",
                     "[inbox] ok.json → 「Fine」 新增 1，跳过 0，删除 0",
                 }));
  // Only ok.json is gone. Refusing an entry renames it instead of deleting it, even when it is a
  // folder or a link.
  EXPECT_EQ(folder_names(folder),
            (std::vector<std::string>{"folder.json.bad", "huge.json.bad", "link.json.bad",
                                      "pipe.json.bad", "zero.json.bad"}));
  ASSERT_EQ(loaded.lib.decks.size(), 1u);
  EXPECT_EQ(loaded.lib.decks[0].name, "Fine");
}

// The log shows the name with U+FFFD, but the file itself is still found and deleted.
TEST(InboxFiles, ANameThatIsNotUtf8IsAppliedUnderItsRealName) {
  TempFolder data;
  const fs::path folder = data.path() / "inbox";
  fs::create_directory(folder);
  // The single byte E9 is not valid UTF-8 here, yet a Linux file name may hold it.
  write_file(folder / "caf\xE9.json", R"({"name": "Cafe", "cards": ["x"]})");
  write_file(folder / "caf\xE9-broken.json", "{");
  LoadedLibrary loaded(data.path());

  const std::vector<std::string> log = run_inbox(folder, loaded.lib);

  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with("[inbox] caf\xEF\xBF\xBD-broken.json: ")) << log[0];
  EXPECT_EQ(log[1], "[inbox] caf\xEF\xBF\xBD.json → 「Cafe」 新增 1，跳过 0，删除 0");
  // The kept name has the original byte, not the U+FFFD of the log: a rename that used the logged
  // name would not find the file.
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"caf\xE9-broken.json.bad"}));
}

// Marks a file immutable, so that even root cannot delete or rename it, and clears the mark on
// the way out so the temporary folder can go.
class ImmutableFile {
 public:
  explicit ImmutableFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    // The flags are read first and written back with one bit more, so the others the file has stay
    // set.
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      // This stays false when the file system has no such flag or the process lacks the right to
      // set it; the destructor then clears nothing.
      set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  ~ImmutableFile() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool set() const { return set_; }

 private:
  int fd_;
  bool set_ = false;
};

TEST(InboxFiles, AnAppliedFileThatCannotBeDeletedIsLoggedAndItsChangesStay) {
  TempFolder data;
  const fs::path folder = data.path() / "inbox";
  fs::create_directory(folder);
  write_file(folder / "stuck.json", R"({"name": "N", "cards": ["x"]})");
  // Declared after data, so it is destroyed first: the mark is gone by the time the temporary
  // folder is removed.
  const ImmutableFile stuck(folder / "stuck.json");
  if (!stuck.set()) GTEST_SKIP() << "the file system has no immutable flag";
  LoadedLibrary loaded(data.path());

  // One value serves all three passes: it is what lets the later two know that stuck.json was
  // already applied.
  inbox::AppliedFiles applied;
  ::testing::internal::CaptureStderr();
  rescan(folder, loaded.lib, applied);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[inbox] stuck.json: Operation not permitted；也无法改名，已应用，不再重复应用\n");
  ASSERT_EQ(loaded.lib.decks.size(), 1u);
  EXPECT_EQ(loaded.lib.decks[0].cards.size(), 1u);

  // The next passes leave the applied file alone instead of applying it every 20 seconds.
  ::testing::internal::CaptureStderr();
  rescan(folder, loaded.lib, applied);
  rescan(folder, loaded.lib, applied);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"stuck.json"}));
}

TEST(InboxFiles, AFolderThatCannotBeListedGivesNothing) {
  library::Library lib;
  library::init_library(lib, "/nonexistent-zv-data");
  EXPECT_TRUE(run_inbox("/nonexistent-zv-data/inbox", lib).empty());
}

TEST(InboxFirstPass, PreparesTheFolderThenAppliesItsFiles) {
  TempFolder data;
  const fs::path folder = data.path() / "deep" / "inbox";
  LoadedLibrary loaded(data.path());
  inbox::AppliedFiles applied;
  ::testing::internal::CaptureStderr();
  // The call has to create deep as well as inbox, and it writes the .features file that is read
  // below.
  EXPECT_TRUE(inbox::prepare_folder(folder));
  rescan(folder, loaded.lib, applied);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(folder / ".features"), "add remove update move rename\n");
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{".features"}));

  // A rescan neither creates the folder nor rewrites the features file.
  write_file(folder / ".features", "old");
  write_file(folder / "n.json", R"({"name": "N", "cards": ["x"]})");
  ::testing::internal::CaptureStderr();
  rescan(folder, loaded.lib, applied);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[inbox] n.json → 「N」 新增 1，跳过 0，删除 0\n");
  EXPECT_EQ(read_file(folder / ".features"), "old");
}

TEST(InboxFirstPass, AFolderThatCannotBeMadeIsLogged) {
  TempFolder data;
  // A plain file in the path makes creating the folder fail even for root, which missing
  // permissions would not.
  write_file(data.path() / "blocker", "a file where the folder should be");
  const fs::path folder = data.path() / "blocker" / "inbox";
  LoadedLibrary loaded(data.path());
  inbox::AppliedFiles applied;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(inbox::prepare_folder(folder));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("[inbox] 无法监听 " + folder.string() + "：")) << log;
}

TEST(InboxValues, FrontsAndNamesAreReadAsDeckFilesNeedThem) {
  // The set holds lower-case fronts, so has_front must lower the text it is given to find them.
  // Mapping each letter by itself would end the second word in σ and miss the stored ς.
  const std::unordered_set<std::string> fronts{"apple", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"};
  EXPECT_TRUE(inbox::has_front(fronts, "APPLE"));
  // ΟΔΟΣ ends in a final sigma once lower-cased.
  EXPECT_TRUE(inbox::has_front(fronts, "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"));
  EXPECT_FALSE(inbox::has_front(fronts, "pear"));

  // Of a remove list only the string items name cards.
  std::vector<std::string> fronts_named;
  for (const auto& card :
       json_decks::cards_from_json_strings(R"([1, "a", null, ["b"], "", "c"])").cards)
    fronts_named.emplace_back(card.front());
  EXPECT_EQ(fronts_named, (std::vector<std::string>{"a", "c"}));

  // The name is padded with a no-break space and an ideographic space, so trimming has to know
  // more than ASCII blanks.
  const Json padded = "\xC2\xA0 Deck \xE3\x80\x80";
  EXPECT_EQ(inbox::name_field(&padded), "Deck");
  const Json number = 5;
  EXPECT_EQ(inbox::name_field(&number), "");
  EXPECT_EQ(inbox::name_field(nullptr), "");
  const Json long_name = std::string(100, 'n');
  EXPECT_EQ(inbox::name_field(&long_name), std::string(80, 'n'));
}

// Collects the watcher's reports for a test thread that waits on them.
class WatchProbe {
 public:
  // Called by the watcher while the test thread may be waiting, so the count and the errors are
  // touched only under the mutex.
  void note_change() {
    const std::lock_guard lock(mutex_);
    ++changes_;
    changed_.notify_all();
  }
  void note_error(const std::string& message) {
    const std::lock_guard lock(mutex_);
    errors_.push_back(message);
    changed_.notify_all();
  }
  bool wait_for_change() {
    std::unique_lock lock(mutex_);
    // The condition looks at the count, so a change noted before the wait began is not missed.
    // After 10 seconds without one the answer is false, and the test fails instead of hanging.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return changes_ > 0; });
  }
  bool wait_for_error() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !errors_.empty(); });
  }
  int changes() {
    const std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int changes_ = 0;
  std::vector<std::string> errors_;
};

// Both callbacks hold a reference to probe, so it must outlive the watcher. In the tests it is
// declared before the watcher and is therefore destroyed after it.
inbox::WatchResult watch_with(const fs::path& folder, WatchProbe& probe) {
  return inbox::watch_folder(
      folder, [&probe] { probe.note_change(); },
      [&probe](const std::string& message) { probe.note_error(message); });
}

TEST(InboxWatcher, ReportsADroppedFileAndStopsCleanly) {
  TempFolder data;
  WatchProbe probe;
  inbox::WatchResult watched = watch_with(data.path(), probe);
  ASSERT_TRUE(watched.watcher) << watched.error;
  EXPECT_EQ(probe.changes(), 0);

  write_file(data.path() / "words.json", "[]");
  EXPECT_TRUE(probe.wait_for_change());

  watched.watcher->stop();
  // Taken after stop(), and not assumed to be 1, because writing one file can cause several
  // reports.
  const int seen = probe.changes();
  write_file(data.path() / "more.json", "[]");
  // Destroying a watcher that is already stopped must work too, and must not bring a late report
  // for more.json.
  watched.watcher.reset();
  EXPECT_EQ(probe.changes(), seen);
}

TEST(InboxWatcher, ReportsTheFolderGoingAway) {
  TempFolder data;
  const fs::path folder = data.path() / "inbox";
  fs::create_directory(folder);
  WatchProbe probe;
  inbox::WatchResult watched = watch_with(folder, probe);
  ASSERT_TRUE(watched.watcher) << watched.error;
  fs::remove(folder);
  EXPECT_TRUE(probe.wait_for_error());
}

TEST(InboxWatcher, AMissingFolderCannotBeWatched) {
  WatchProbe probe;
  const inbox::WatchResult watched = watch_with("/nonexistent-zv-data/inbox", probe);
  EXPECT_FALSE(watched.watcher);
  EXPECT_EQ(watched.error, "No such file or directory");
}

}  // namespace

namespace {

// The cards of a deck as library.json on disk holds them, by deck name.
std::vector<std::string> fronts_on_disk(const fs::path& data, const std::string& deck_name) {
  // Reads the file rather than the library in memory, so it shows what a restart would find. If no
  // deck has the name, the list is empty.
  const Json saved = Json::parse(read_file(data / "library.json"));
  std::vector<std::string> fronts;
  for (const Json& deck : saved["decks"]) {
    if (deck["name"] != deck_name) continue;
    for (const Json& card : deck["cards"])
      fronts.push_back(card["front"].get<std::string>());
  }
  return fronts;
}

// Either way the program may write its files: each save waited for, or handed to the writer
// thread (as the running program does).
class InboxDurability : public ::testing::TestWithParam<bool> {
 protected:
  // To be called after the load and before the pass, so that the saves the pass makes run in the
  // chosen way.
  void write_behind(library::Library& lib) {
    lib.library_store.write_behind = GetParam();
    lib.progress_store.write_behind = GetParam();
  }
};

TEST_P(InboxDurability, AFileLeavesTheInboxOnlyOnceItsCardsAreOnDisk) {
  TempFolder data;
  const fs::path folder = data.path() / "inbox";
  fs::create_directory(folder);
  write_file(folder / "n.json", R"({"name": "N", "cards": ["x", "y"]})");
  LoadedLibrary loaded(data.path());
  write_behind(loaded.lib);

  run_inbox(folder, loaded.lib);

  EXPECT_FALSE(fs::exists(folder / "n.json"));
  // Read straight after the pass, with no flush in between: even with the writer thread, the pass
  // has to wait for the save before it deletes the file.
  EXPECT_EQ(fronts_on_disk(data.path(), "N"), (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(loaded.lib.library_store.dirty);
}

TEST_P(InboxDurability, AFailedSaveKeepsTheFileAndSaysSoUntilASaveSucceeds) {
  TempFolder data;
  const fs::path folder = data.path() / "inbox";
  fs::create_directory(folder);
  write_file(folder / "n.json", R"({"name": "N", "cards": ["x"]})");
  LoadedLibrary loaded(data.path());
  write_behind(loaded.lib);
  // A folder in the file's place makes the rename over it fail, as a full disk would.
  fs::create_directories(data.path() / "library.json" / "blocker");

  const std::vector<std::string> log = run_inbox(folder, loaded.lib);

  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with("[store] 保存 library.json 失败：")) << log[0];
  EXPECT_TRUE(log[1].starts_with("[inbox] n.json: 改动没能存盘，文件留在收件箱，稍后再试："))
      << log[1];
  // The file keeps its name without .bad, because nothing is wrong with it and a later pass has to
  // take it up again.
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"n.json"}));

  fs::remove_all(data.path() / "library.json");
  // The card stayed in memory when the save failed, so this pass adds 0 and skips 1. It must still
  // save before it deletes the file, or the card would be on disk nowhere.
  EXPECT_EQ(run_inbox(folder, loaded.lib),
            (std::vector<std::string>{"[inbox] n.json → 「N」 新增 0，跳过 1，删除 0"}));
  EXPECT_TRUE(folder_names(folder).empty());
  EXPECT_EQ(fronts_on_disk(data.path(), "N"), (std::vector<std::string>{"x"}));
}

INSTANTIATE_TEST_SUITE_P(Saves, InboxDurability, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& run) {
                           return std::string(run.param ? "WrittenBehind" : "WaitedFor");
                         });

TEST(InboxLog, AFileNameWithALineBreakStaysOnOneLine) {
  TempFolder data;
  const fs::path folder = data.path() / "inbox";
  fs::create_directory(folder);
  // POSIX allows a line break in a file name. Logged raw, it would make two lines, the second
  // looking like a message of its own.
  write_file(folder / "two\nlines.json", "not json");
  LoadedLibrary loaded(data.path());

  const std::vector<std::string> log = run_inbox(folder, loaded.lib);

  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("[inbox] two\\nlines.json: ")) << log[0];
}

// A deck file past the import's cap gives its first cards and says it was cut, in the report and
// its log line; one at the cap is whole.
TEST(InboxLog, ADeckCutToTheImportCapSaysSo) {
  for (const size_t count : {json_decks::kMaxCardsPerImport, json_decks::kMaxCardsPerImport + 1}) {
    TempFolder data;
    const fs::path folder = data.path() / "inbox";
    fs::create_directory(folder);
    std::string cards;
    for (size_t i = 0; i < count; ++i)
      cards += (i ? ",\"w" : "\"w") + std::to_string(i) + "\"";
    write_file(folder / "big.json", R"({"name":"Big","cards":[)" + cards + "]}");
    LoadedLibrary loaded(data.path());
    inbox::AppliedFiles applied;
    const auto reports = inbox::process_inbox(folder, loaded.lib, applied);
    ASSERT_EQ(reports.size(), 1u);
    const bool cut = count > json_decks::kMaxCardsPerImport;
    EXPECT_EQ(reports[0].cut, cut) << count;
    EXPECT_EQ(reports[0].added, json_decks::kMaxCardsPerImport);
    EXPECT_EQ(inbox::report_line(reports[0]).ends_with("，超过 50000 条的部分没有导入"), cut);
  }
}

}  // namespace

namespace {

// Both once took minutes, growing with the square of the size (a card's fields and the cards to
// update were searched one by one); here they must be applied whole. Their time is the inbox
// benchmark's to watch.
TEST(InboxScale, AWideCardAndALargeUpdateAreAppliedWhole) {
  TempFolder data;
  const fs::path folder = data.path() / "inbox";
  fs::create_directory(folder);
  std::string wide = R"({"name": "Wide", "cards": [{"front": "wide")";
  for (int i = 0; i < 160'000; ++i)
    wide += ",\"k" + std::to_string(i) + "\": " + std::to_string(i);
  write_file(folder / "1-wide.json", wide + "}]}");
  // The most cards one file may carry.
  constexpr int kCards = 50'000;
  std::string cards;
  std::string updates;
  for (int i = 0; i < kCards; ++i) {
    const std::string front = "\"w" + std::to_string(i) + "\"";
    cards += (i ? "," : "") + front;
    updates += std::string(i ? "," : "") + "{\"front\": " + front + ", \"back\": \"b\"}";
  }
  write_file(data.path() / "library.json",
             R"({"decks": [{"id": "d", "name": "Big", "cards": []}]})");
  LoadedLibrary loaded(data.path());
  // The numbers at the start of the names set the order: the files are applied by name, so the
  // update finds the cards that 2-add.json has just added.
  write_file(folder / "2-add.json", R"({"name": "Big", "cards": [)" + cards + "]}");
  write_file(folder / "3-update.json",
             R"({"name": "Big", "update": true, "cards": [)" + updates + "]}");

  const std::vector<std::string> log = run_inbox(folder, loaded.lib);

  // An update counts in none of the three numbers, so its line shows only zeros; the back of the
  // last card, checked below, tells that it went through.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[inbox] 1-wide.json → 「Wide」 新增 1，跳过 0，删除 0",
                     "[inbox] 2-add.json → 「Big」 新增 50000，跳过 0，删除 0",
                     "[inbox] 3-update.json → 「Big」 新增 0，跳过 0，删除 0",
                 }));
  const library::Deck& big = *library::find_deck(loaded.lib.decks, "d");
  ASSERT_EQ(big.cards.size(), static_cast<size_t>(kCards));
  EXPECT_EQ(big.cards.back().back(), "b");
}

// Cards "w<from>" to "w<to - 1>" as a JSON list's elements, objects or plain texts.
std::string inbox_card_list(int from, int to, bool objects) {
  std::string list;
  for (int i = from; i < to; ++i) {
    const std::string front = "\"w" + std::to_string(i) + "\"";
    // The comma goes before each card but the first, so 0 and 2 without objects give "w0","w1" and
    // the caller can put the text between its own brackets. An empty range gives empty text.
    list += (list.empty() ? "" : ",") + (objects ? "{\"front\": " + front + "}" : front);
  }
  return list;
}

// A file keeps the first 50,000 cards of every shape of deck file, and its log line counts those
// past the limit among the skipped; a card repeated in the file is no card past the limit.
TEST(InboxScale, CardsPastTheLimitAreCountedNotKept) {
  struct Case {
    std::string file;
    std::string text;
    std::string deck;
    std::string line;
  };
  const std::string kCutNote = "，超过 50000 条的部分没有导入";
  // In 1-cards.json w0 to w49999 fill the limit, the repeated w7 is not counted, and w50000 to
  // w50009 make 10 skipped. 2-bare.json has 50,003 cards, so 3 are skipped. In 3-decks.json 30,000
  // cards, 20,005 more and the one of the word map make 50,006, so 6 are skipped. A bare list and
  // a decks list take the deck's name from the file name, even where a name member is given.
  const Case cases[] = {
      {"1-cards.json",
       R"({"name": "Many", "cards": [)" + inbox_card_list(0, 50'000, true) +
           R"(, {"front": "w7"},)" + inbox_card_list(50'000, 50'010, true) + "]}",
       "Many", "[inbox] 1-cards.json → 「Many」 新增 50000，跳过 10，删除 0" + kCutNote},
      {"2-bare.json", "[" + inbox_card_list(0, 50'003, false) + "]", "2-bare",
       "[inbox] 2-bare.json → 「2-bare」 新增 50000，跳过 3，删除 0" + kCutNote},
      {"3-decks.json",
       R"({"name": "Ignored", "decks": [{"name": "A", "cards": [)" +
           inbox_card_list(0, 30'000, true) + R"(]}, {"decks": [{"words": [)" +
           inbox_card_list(30'000, 50'005, false) + R"(]}]}, {"w50005": "a word map's card"}]})",
       "3-decks", "[inbox] 3-decks.json → 「3-decks」 新增 50000，跳过 6，删除 0" + kCutNote},
  };
  for (const Case& c : cases) {
    TempFolder data;
    const fs::path folder = data.path() / "inbox";
    fs::create_directory(folder);
    LoadedLibrary loaded(data.path());
    write_file(folder / c.file, c.text);
    EXPECT_EQ(run_inbox(folder, loaded.lib), std::vector<std::string>{c.line}) << c.file;
    const auto id = inbox::deck_id_by_name(loaded.lib.decks, c.deck);
    ASSERT_TRUE(id) << c.file;
    const library::Deck& deck = *library::find_deck(loaded.lib.decks, *id);
    ASSERT_EQ(deck.cards.size(), 50'000u) << c.file;
    EXPECT_EQ(deck.cards.front().front(), "w0") << c.file;
    // The first 50,000 cards are kept in file order, so w50000 is the first one dropped.
    EXPECT_EQ(deck.cards.back().front(), "w49999") << c.file;
  }
}

}  // namespace

namespace {

// A card's texts and accent, without its id.
std::vector<std::string> card_texts(const library::Card& card) {
  // The word none stands for a card without an accent, so a missing accent and an empty one
  // compare as different.
  return {std::string(card.front()), std::string(card.reading()),
          std::string(card.back()),  std::string(card.example()),
          std::string(card.note()),  std::string(card.accent().value_or("none"))};
}

std::vector<std::vector<std::string>> deck_texts(const library::Library& lib,
                                                 const std::string& name) {
  std::vector<std::vector<std::string>> texts;
  const auto id = inbox::deck_id_by_name(lib.decks, name);
  // A missing deck gives an empty list. Two missing decks would compare equal, so a comparison of
  // these lists needs the counts of added cards beside it.
  if (!id) return texts;
  for (const library::Card& card : library::find_deck(lib.decks, *id)->cards)
    texts.push_back(card_texts(card));
  return texts;
}

// Cards an inbox file carries reach the library cleaned, with no second reading of their fields.
// The library's JSON add reads the same cards field by field: both must leave the same deck and
// the same counts, and the deck must come back alike from library.json.
TEST(InboxCards, ADeckFileAddsWhatTheLibrarysJsonAddWouldAdd) {
  const std::string kNul("\0", 1);
  // The entries try the cleaning rules: wide spaces, byte order marks, control characters, an
  // emoji where a length is cut, odd accents, a card given twice, and two values that are not
  // cards.
  const Json cards = Json::array({
      Json{{"front", " \u00a0Apple\u3000"}, {"back", "fruit"}},
      Json{{"front", "\ufeffpear\ufeff"}, {"back", "a pear"}},
      Json{{"front", "Pear"}, {"back", "another pear"}},
      Json{{"front", "ta\tb\nle"}, {"back", "a" + kNul + "b  c\t\td"}},
      Json{{"front", std::string(199, 'x') + "\U0001F600yy"}, {"back", "emoji at the cut"}},
      Json{{"front", "long"}, {"back", std::string(1998, 'b') + "   " + std::string(10, 'c')}},
      Json{{"front", "abandon"}, {"back", "[əˈbændən] v. 放弃"}},
      Json{{"back", "  only a back \n text  "}},
      Json{{"front", "雨"}, {"accent", "1"}},
      Json{{"front", "橋"}, {"accent", " 2, 0 "}},
      Json{{"front", "箸"}, {"accent", "x"}},
      Json{{"front", "飴"}, {"accent", 0}},
      Json{{"front", "ΣΊΣΥΦΟΣ"}, {"back", "a king"}},
      Json{{"front", "next\u0085line"}, {"example", "one\n\n\n\n\ntwo"}, {"note", "\u2028x"}},
      Json{{"front", "twice"}, {"back", "same"}},
      Json{{"front", "twice"}, {"back", "same"}},
      Json(nullptr),
      Json(true),
  });
  const std::string file = zv_core::json::to_compact(Json{{"name", "Mixed"}, {"cards", cards}});
  // Both fronts meet a card of the list above in other letter case; for Σίσυφος the match also
  // depends on the final sigma.
  const std::string library_json =
      R"({"decks": [{"id": "m", "name": "Mixed", "cards": [)"
      R"({"id": "a", "front": "apple"}, {"id": "s", "front": "Σίσυφος"}]}]})";

  TempFolder by_file;
  write_file(by_file.path() / "library.json", library_json);
  fs::create_directory(by_file.path() / "inbox");
  write_file(by_file.path() / "inbox" / "mixed.json", file);
  LoadedLibrary through_inbox(by_file.path());
  inbox::AppliedFiles applied;
  const std::vector<inbox::InboxReport> reports =
      inbox::process_inbox(by_file.path() / "inbox", through_inbox.lib, applied);

  TempFolder by_json;
  write_file(by_json.path() / "library.json", library_json);
  LoadedLibrary through_json(by_json.path());
  Json objects = Json::array();
  // The same parser reads the file here, but its cards are turned back into JSON objects, which
  // add_cards then has to read field by field.
  for (const library::Card& card : json_decks::cards_from_json(Json::parse(file), "").cards)
    objects.push_back(library::card_fields_json(card));
  const library::AddCardsResult added = library::add_cards(through_json.lib, "m", objects, true);

  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].added, added.added);
  EXPECT_EQ(reports[0].skipped, added.skipped);
  EXPECT_EQ(added.skipped, 3u) << "Apple, Pear and ΣΊΣΥΦΟΣ are in the deck already";
  // Of the 18 entries 15 reach these counts: 12 are new and 3 are skipped. The other three drop
  // out before the cards are added.
  EXPECT_EQ(added.added, 12u);
  const auto expected = deck_texts(through_json.lib, "Mixed");
  EXPECT_EQ(deck_texts(through_inbox.lib, "Mixed"), expected);
  // Loads the folder again from disk with no save called in this test: the pass has written the
  // deck itself.
  EXPECT_EQ(deck_texts(LoadedLibrary(by_file.path()).lib, "Mixed"), expected)
      << "library.json, written in pieces, holds the same deck";
}

}  // namespace
