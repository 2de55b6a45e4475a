// Closing the manager through a real window manager (openbox on the test display): the user
// clicks an item of the side bar and at once closes the window with the window manager's close,
// again and again, opening the manager from the tray each time; and closes it while the file
// chooser it opened is up. Every close closes it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "journey.hpp"
#include "manager_pages.hpp"
#include "tray_host.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"

namespace zorvane::testing {
namespace {

// The window manager, started for the journey and ended with it. It frames each window, so the
// program's windows are no longer the root's children: they are found through the list of
// windows the manager keeps on the root.
class WindowManager {
 public:
  explicit WindowManager(Display* display) : display_(display) {
    std::string program = "openbox";
    std::string flag = "--sm-disable";
    char* argv[] = {program.data(), flag.data(), nullptr};
    if (posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    zv_test::wait_child_exit(pid_, std::chrono::seconds(10));
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Once it has taken the screen: it names itself on the root window.
  bool running(XUser& user) {
    return pid_ > 0 && user.wait_until([&] { return !windows("_NET_SUPPORTING_WM_CHECK").empty(); },
                                       std::chrono::seconds(20));
  }
  // The shown window it manages with this title, where it is on the screen.
  std::optional<std::pair<Window, ScreenRect>> shown(const std::string& title) {
    for (const Window window : windows("_NET_CLIENT_LIST")) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, window, &attributes) ||
          attributes.map_state != IsViewable || title_of(window) != title)
        continue;
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
      return std::pair(window, ScreenRect{x, y, attributes.width, attributes.height});
    }
    return std::nullopt;
  }
  // Whether a window it manages stands on the owner as its dialog (WM_TRANSIENT_FOR).
  bool has_dialog(Window owner) {
    for (const Window window : windows("_NET_CLIENT_LIST")) {
      Window transient_for = 0;
      XWindowAttributes attributes;
      if (XGetTransientForHint(display_, window, &transient_for) && transient_for == owner &&
          XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable)
        return true;
    }
    return false;
  }
  // Asks it to give the window the focus, as a click on the window's frame does, and waits
  // until it has.
  bool activate(XUser& user, Window window) {
    send_to_root("_NET_ACTIVE_WINDOW", window);
    return user.wait_until(
        [&] {
          const std::vector<Window> active = windows("_NET_ACTIVE_WINDOW");
          return !active.empty() && active[0] == window;
        },
        std::chrono::seconds(10));
  }
  // Asks it to close the window, as its close button does.
  void close(Window window) { send_to_root("_NET_CLOSE_WINDOW", window); }

 private:
  // A request about the window, as a pager or a user's tool makes it.
  void send_to_root(const char* request, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, request, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }
  std::vector<Window> windows(const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    std::vector<Window> out;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, property, False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &value) == Success &&
        value) {
      const auto* list = reinterpret_cast<const Window*>(value);
      out.assign(list, list + count);
      XFree(value);
    }
    return out;
  }
  std::string title_of(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display_, "UTF8_STRING", False), &type, &format,
                           &count, &after, &value) == Success &&
        value) {
      out.assign(reinterpret_cast<const char*>(value), count);
      XFree(value);
    }
    return out;
  }

  Display* display_;
  pid_t pid_ = -1;
};

// Where the side bar's deck, self-test, import and settings items are in a manager window of this
// size.
std::vector<std::pair<int, int>> side_items(int width, int height) {
  ManagerPage twin;
  EXPECT_TRUE(
      twin.open({{"decks", {{{"id", "d"}, {"name", "en-US"}, {"size", 2}}}}}, width, height));
  return twin.centres_of(
      "['en-US', '自测', '导入内容', '弹幕设置'].map((text) => "
      "Array.from(document.querySelectorAll("
      "'.side-item')).find((e) => e.textContent.includes(text)))");
}

// The program under the window manager, with a library of the user's own and no card flying
// past while the user works in the manager.
class Close : public Journey {
 protected:
  void SetUp() override {
    Journey::SetUp();
    if (IsSkipped()) return;
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ASSERT_TRUE(user_.connected());
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    windows_ = std::make_unique<WindowManager>(display_);
    ASSERT_TRUE(windows_->running(user_)) << "openbox did not start";
    write_library(data(), {{"en-US", {{"window", "窗户"}, {"river", "河流"}}}});
    zv_test::write_file(data() / "settings.json", R"({"intervalSec": 180})");
  }
  void TearDown() override {
    Journey::TearDown();
    windows_.reset();
    if (display_) XCloseDisplay(display_);
  }
  // The manager's window and where it is, once it is shown and its page has drawn.
  std::pair<Window, ScreenRect> manager_shown() {
    std::optional<std::pair<Window, ScreenRect>> shown;
    EXPECT_TRUE(
        user_.wait_until([&] { return (shown = windows_->shown(kManagerTitle)).has_value(); }, 60s))
        << "the manager did not open";
    if (!shown) return {};
    EXPECT_TRUE(wait_manager_drawn(user_, shown->second, 60s)) << "the manager's page did not draw";
    return *shown;
  }
  // Closes it as the window manager's close button does, and waits until it is gone.
  bool close_manager(Window window) {
    windows_->close(window);
    return user_.wait_until([&] { return !windows_->shown(kManagerTitle); }, 10s);
  }

  XUser user_;
  Display* display_ = nullptr;
  std::unique_ptr<WindowManager> windows_;
};

TEST_F(Close, EveryCloseRightAfterASideBarClickClosesTheManager) {
  start({"--hidden"});
  FakeWatcher host(false);
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.registered()) << "the tray never reached the panel";
  std::vector<std::pair<int, int>> items;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(host.click_when_shown("词库管理…")) << host.read_menu();
    const auto [window, at] = manager_shown();
    ASSERT_NE(window, 0u);
    if (items.empty()) {
      items = side_items(at.width, at.height);
      ASSERT_EQ(items.size(), 4u);
      // The twin, titled as the manager, is gone from the server before the next look.
      gdk_display_sync(gdk_display_get_default());
    }
    const auto [x, y] = items[static_cast<size_t>(round) % items.size()];
    user_.click_at(at.x + x, at.y + y);
    step("clicked " + std::to_string(round));
    EXPECT_TRUE(close_manager(window)) << "the close was ignored";
    step("closed " + std::to_string(round));
  }
}

// The chooser is modal, and GTK drops a close of any other window while a modal one is up: the
// close cancels the chooser and closes the manager.
TEST_F(Close, ACloseWhileTheFileChooserIsOpenClosesTheManager) {
  start({"--reopen-manager=decks"});
  const auto [window, at] = manager_shown();
  ASSERT_NE(window, 0u);
  std::vector<std::pair<int, int>> spots;
  {
    ManagerPage twin;
    EXPECT_TRUE(twin.open({{"decks", {{{"id", "d"}, {"name", "en-US"}, {"size", 2}}}}}, at.width,
                          at.height));
    twin.value("(document.querySelector('.side-foot .side-item').click(), true)");
    EXPECT_TRUE(twin.wait_for("document.querySelector('.import-drop')"));
    spots = twin.centres_of(
        "['.side-foot .side-item', '.import-drop'].map((s) => document.querySelector(s))");
    ASSERT_EQ(spots.size(), 2u);
  }
  gdk_display_sync(gdk_display_get_default());
  ASSERT_TRUE(windows_->activate(user_, window)) << "the manager did not take the focus";
  // The import dialog is up once its backdrop darkens the side bar's empty middle, left of the
  // dialog.
  const ScreenRect side_bar{at.x + 20, at.y + at.height / 2 + 50, 1, 1};
  const auto darker = [](int r, int g, int b) { return r + g + b < 3 * 200; };
  ASSERT_FALSE(user_.find_pixel(side_bar, darker)) << "the side bar is dark already";
  user_.click_at(at.x + spots[0].first, at.y + spots[0].second);
  ASSERT_TRUE(user_.wait_until([&] { return user_.find_pixel(side_bar, darker).has_value(); }, 30s))
      << "the import dialog did not open";
  step("import dialog");
  user_.click_at(at.x + spots[1].first, at.y + spots[1].second);
  ASSERT_TRUE(user_.wait_until([&] { return windows_->has_dialog(window); }, 30s))
      << "no file chooser";
  step("chooser");
  EXPECT_TRUE(close_manager(window)) << "the close was ignored";
  EXPECT_TRUE(user_.wait_until([&] { return !windows_->has_dialog(window); }, 10s))
      << "the chooser stayed";
  step("closed");
}

}  // namespace
}  // namespace zorvane::testing
