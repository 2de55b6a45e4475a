// The web process our own pages share starts before their first window (the program starts it
// while the core loads its data), and that window takes it over instead of starting another.

#include <sys/types.h>

#include <vector>

#include "gui_support.hpp"
#include "process_tree.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

class SharedProcessTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (IsSkipped()) return;
    // Processes of an earlier test's shell may still be on their way out.
    ASSERT_TRUE(spin_until([] { return web_processes().empty(); }, 20s));
  }

  void open_shared(const std::string& label) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.url = shell::page_url("t/index.html");
    spec.title = label;
    spec.width = 400;
    spec.height = 300;
    spec.shared_process = true;
    auto loaded = std::make_shared<bool>(false);
    spec.on_page_load = [loaded](shell::PageLoad event, const std::string&) {
      if (event == shell::PageLoad::finished) *loaded = true;
    };
    ASSERT_FALSE(app_->build_window(spec).has_value());
    ASSERT_TRUE(spin_until([&] { return *loaded; })) << "page of " << label << " did not load";
  }
};

TEST_F(SharedProcessTest, FirstSharedWindowsRunInTheProcessStartedAhead) {
  app_->start_shared_process(60s);
  ASSERT_TRUE(spin_until([] { return web_processes().size() == 1; }, 20s))
      << "no web process started before any window";
  const std::vector<pid_t> started = web_processes();
  open_shared("overlay-0");
  open_shared("card");
  EXPECT_EQ(web_processes(), started);
  EXPECT_EQ(js("card", "document.title")["value"], "t");
}

TEST_F(SharedProcessTest, ProcessNoWindowTookEndsWithTheShell) {
  app_->start_shared_process(60s);
  ASSERT_TRUE(spin_until([] { return web_processes().size() == 1; }, 20s));
  wiring_.reset();
  app_.reset();
  EXPECT_TRUE(spin_until([] { return web_processes().empty(); }, 20s));
}

TEST_F(SharedProcessTest, ProcessNoWindowTookEndsAfterTheHold) {
  app_->start_shared_process(1s);
  ASSERT_TRUE(spin_until([] { return web_processes().size() == 1; }, 20s));
  EXPECT_TRUE(spin_until([] { return web_processes().empty(); }, 20s));
  // A window built afterwards still gets a process of its own.
  open_shared("overlay-0");
  EXPECT_EQ(web_processes().size(), 1u);
}

}  // namespace
}  // namespace zorvane::testing
