// The program as main() wires it on a data folder whose disk is nearly full: a book too large
// for the room left is refused with the system's reason, the refused import leaves no file behind,
// and the next save (a setting changed) still finds the room it had before.
//
// The data folder lies on a small file system of its own (a tmpfs, mounted for the test, which
// needs root); the program runs in a child process, this test program again.

#include <glib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_program.hpp"
#include "core_fixture.hpp"
#include "epub_writer.hpp"
#include "file_events.hpp"
#include "gui_support.hpp"
#include "program/startup.hpp"
#include "program_driver.hpp"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFullDiskReport = "ZV_FULL_DISK_REPORT";
// Room left on the disk once it is filled: enough for every data file, not for the book's text.
constexpr uint64_t kRoomLeft = 160 * 1024;

// A book whose text takes several times the room left.
std::string large_book_base64() {
  std::vector<std::string> paras;
  for (int n = 0; n < 4000; ++n)
    paras.push_back("Paragraph " + std::to_string(n) +
                    " walks along the harbour wall past the boats and the nets drying in the sun");
  const std::string bytes = zv_test::epub_of({"Too Large", "en", {{"One", paras}}});
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text = encoded;
  g_free(encoded);
  return text;
}

// Reports the page ready, waits for the disk to be filled, then imports the large book and
// changes a setting, reporting each answer.
struct FullDiskDriver : ProgramDriver {
  explicit FullDiskDriver(std::string report) : report(std::move(report)) {}
  std::string report;

  void run() override {
    WebKitWebView* view = manager_page_ready();
    if (view == nullptr) return;
    append_line(report, "ready");
    spin_until([&] { return fs::exists(report + ".go"); }, 120s);
    const Json imported = page_js(
        view, "__zv.invoke('import_book', Uint8Array.from(atob('" + large_book_base64() +
                  "'), (c) => c.charCodeAt(0)), {headers: {'x-file-name': 'too-large.epub'}})");
    append_line(report, zv_core::json::to_compact(imported.value("value", Json())));
    const Json changed = page_js(view, "__zv.call('zv:updateSettings', {speakRate: 1.3})");
    append_line(report, zv_core::json::to_compact(changed.value("value", Json())));
    spin_until([] { return false; }, 600s);
  }
};

TEST(FullDiskChild, RunsTheProgramAndImportsWhenTold) {
  const char* report = std::getenv(kFullDiskReport);
  if (!report || !std::getenv("DISPLAY")) GTEST_SKIP() << "run by the full disk test";
  FullDiskDriver driver(report);
  char name[] = "zorvane";
  char reopen[] = "--reopen-manager=decks";
  char* argv[] = {name, reopen, nullptr};
  std::_Exit(program::run(2, argv, hooks_with_driver(driver)));
}

// A tmpfs of its own at the folder for the test's life.
class SmallDisk {
 public:
  SmallDisk(const fs::path& folder, const std::string& size) : folder_(folder) {
    fs::create_directories(folder);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills the disk with one file until only `room` bytes are left.
  bool fill_leaving(uint64_t room) const {
    struct statvfs status {};
    if (::statvfs(folder_.c_str(), &status) != 0) return false;
    const uint64_t free = static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
    if (free <= room) return true;
    zv_test::write_file(folder_ / "filler", std::string(free - room, 'f'));
    return true;
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

std::vector<fs::path> temporaries_under(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".tmp") found.push_back(entry.path());
  return found;
}

TEST(FullDisk, ARefusedImportLeavesTheDiskAsItFoundItAndTheNextSaveSucceeds) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempFolder home;
  const fs::path disk = home.path() / "disk";
  const SmallDisk small(disk, "4m");
  if (!small.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  const fs::path data = disk / "data";
  fs::create_directories(home.path() / "runtime");
  fs::permissions(home.path() / "runtime", fs::perms::owner_all);
  const fs::path report = home.path() / "report";
  ChildProgram program(home.path(), data, "FullDiskChild.*",
                       {std::string(kFullDiskReport) + "=" + report.string()});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(zv_test::wait_for_change(
      home.path(), [&] { return !report_lines(report).empty(); }, 120s))
      << "the manager page did not come up";
  ASSERT_TRUE(small.fill_leaving(kRoomLeft));
  zv_test::write_file(report.string() + ".go", "");
  ASSERT_TRUE(zv_test::wait_for_change(
      home.path(), [&] { return report_lines(report).size() >= 2; }, 120s))
      << "the import did not answer";
  const Json refused = Json::parse(report_lines(report)[1]);
  EXPECT_EQ(refused.value("ok", true), false) << refused.dump();
  EXPECT_NE(refused.dump().find("这本书存不下来：No space left on device"), std::string::npos)
      << refused.dump();
  EXPECT_EQ(temporaries_under(data), std::vector<fs::path>{});
  // The setting reaches the disk: the room the book did not take is there for it.
  const auto saved = [&] {
    return zv_test::read_file(data / "settings.json").find("1.3") != std::string::npos;
  };
  EXPECT_TRUE(zv_test::wait_for_change(data, saved, 30s))
      << zv_test::read_file(data / "settings.json");
  EXPECT_EQ(temporaries_under(data), std::vector<fs::path>{});
  program.kill_now();
}

}  // namespace
}  // namespace zorvane::testing
