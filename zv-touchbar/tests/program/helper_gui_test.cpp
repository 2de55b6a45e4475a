// The helper as the main program runs it, on a display with a session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "helper_process.hpp"
#include "strip_screen.hpp"
#include "zv_core/base/json_reader.hpp"

namespace zv_touchbar::testing {
namespace {

using zv_core::Json;

// Text that is not JSON becomes a default Json, which lets callers compare or reject it without
// handling an error.
Json parse(const std::string& line) {
  auto parsed = zv_core::json::parse_json(line);
  return parsed.ok() ? *parsed : Json();
}

// The key is looked for before it is indexed, since other objects may lack it.
bool is_event(const std::string& line, const std::string& name) {
  const Json event = parse(line);
  return event.is_object() && event.contains("event") && event["event"] == name;
}

// The id is pasted in without escaping, so it must hold no quotes or backslashes. The closing line
// feed is part of the command: without it the helper does not act on the line.
std::string show_line(const std::string& id, int speed) {
  return R"({"cmd":"show","id":")" + id + R"(","speed":)" + std::to_string(speed) +
         R"(,"main":[{"text":"serendipity","style":"front","color":"#34d399"},)"
         R"({"text":"ˌserənˈdipədē","style":"reading"}],)"
         R"("rest":[{"text":"a happy accident","style":"back"},)"
         R"({"text":"Finding it was pure serendipity.","style":"example"}]})"
         "\n";
}

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running. The GTK set-up done here is also what
    // primary_frame() and the X11 calls rely on.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  // The helper, ready for commands.
  std::unique_ptr<ChildProgram> start(const std::vector<std::string>& env = {}) {
    // EXPECT is used because ASSERT returns without a value, which a function with a result cannot
    // do. Waiting for "ready" also means it is the first event a test finds in lines().
    auto helper = std::make_unique<ChildProgram>(helper_path(), std::vector<std::string>{}, env);
    EXPECT_TRUE(helper->started());
    EXPECT_TRUE(helper->wait_line([](const std::string& l) { return is_event(l, "ready"); }));
    return helper;
  }
};

TEST_F(HelperTest, JunkLinesGiveNoOutputAndTwoQuitsExitOnce) {
  auto helper = start();
  // The lines cover a blank line, non-objects, a "cmd" of the wrong type, a show without text, an
  // unknown command, a numeric id and a clear with nothing shown. The second quit arrives together
  // with the first and must not disturb the exit.
  helper->write(
      "\n[1,2]\n3\n{\"cmd\":3}\n{\"cmd\":\"show\"}\n{\"cmd\":\"show\",\"main\":[{\"text\":\"\"}]}\n"
      "{\"cmd\":\"fly\"}\n{\"cmd\":\"resume\",\"id\":7}\n{\"cmd\":\"clear\"}\nnot json\n"
      "{\"cmd\":\"quit\"}\n{\"cmd\":\"quit\"}\n");
  EXPECT_EQ(helper->wait_exit(), std::optional<int>(0));
  // wait_exit() has drained the pipe by now, so this compares the helper's whole output.
  EXPECT_EQ(helper->lines(), std::vector<std::string>{R"({"event":"ready"})"});
  EXPECT_EQ(helper->errors(), "");
}

TEST_F(HelperTest, LastQuitWithoutLineFeedIsDroppedButTheEndOfInputQuits) {
  auto helper = start();
  helper->write(show_line("a", 10));
  ASSERT_TRUE(helper->wait_for(R"("event":"shown")"));
  helper->write(R"({"cmd":"quit"})");
  helper->close_input();
  EXPECT_EQ(helper->wait_exit(), std::optional<int>(0));
  // Ending the input cuts the card's flight short, and a card cut short must not be reported as
  // done.
  for (const std::string& line : helper->lines())
    EXPECT_FALSE(is_event(line, "done")) << line;
  EXPECT_EQ(helper->errors(), "");
}

// Signals of the other application on the session bus.
class Glidemark {
 public:
  Glidemark() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    if (bus_ == nullptr) return;
    // The callback gets a bare pointer to this object, which must therefore stay at its address
    // until the destructor unsubscribes.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "local.glidemark", "hold", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer self) {
          // "&s" borrows the string from the message; push_back makes the copy that outlives the
          // callback.
          const gchar* text = nullptr;
          g_variant_get(parameters, "(&s)", &text);
          static_cast<Glidemark*>(self)->holds.push_back(text);
        },
        this, nullptr);
  }
  ~Glidemark() {
    if (bus_ == nullptr) return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  bool connected() const { return bus_ != nullptr; }
  // Sends a position as one string of two numbers, "x y". Emitting only queues the signal, so the
  // flush waits until it has been written to the bus.
  void pointer(const std::string& object) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/local/glidemark", "local.glidemark", "pointer",
                                  g_variant_new("(s)", object.c_str()), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }
  // The holds arrive as signals on this thread's main context; a timer ends the wait.
  bool wait_hold(const std::string& value) {
    // Looks through every hold received so far, so one that came before the call counts too.
    const auto held = [&] { return std::find(holds.begin(), holds.end(), value) != holds.end(); };
    bool expired = false;
    const guint timer = g_timeout_add_seconds(
        20, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
        &expired);
    while (!held() && !expired)
      g_main_context_iteration(nullptr, TRUE);
    // A timer that has fired has already removed itself. One still pending must go before the
    // return, as it points at the local flag.
    if (!expired) g_source_remove(timer);
    return held();
  }
  std::vector<std::string> holds;

 private:
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
};

TEST_F(HelperTest, SigtermWhileHoveringWritesUnhoverThenExitsWithZero) {
  Glidemark glidemark;
  if (!glidemark.connected()) GTEST_SKIP() << "no session bus";
  auto helper = start();
  helper->write(show_line("held", 10));
  ASSERT_TRUE(helper->wait_for(R"("event":"shown")"));
  // The card's left edge has barely left the lane's right end, which is the screen's.
  const GdkRectangle area = primary_frame();
  // The expected screenX is 641 whatever the display's width: it agrees with the second number,
  // 640.5, rounded to a whole one, while the first number places the pointer on the lane.
  glidemark.pointer(std::to_string(area.x + area.width - 4) + " 640.5");
  ASSERT_TRUE(helper->wait_for(R"("event":"hover")"));
  EXPECT_EQ(parse(helper->lines().back()), parse(R"({"event":"hover","id":"held","screenX":641})"));
  EXPECT_TRUE(glidemark.wait_hold("1"));
  // Had the signal itself ended the helper, wait_exit() would give 128 + 15 = 143; zero shows that
  // it was handled. The unhover must then be the last line written.
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait_exit(), std::optional<int>(0));
  ASSERT_GE(helper->lines().size(), 2u);
  EXPECT_EQ(parse(helper->lines().back()), parse(R"({"event":"unhover","id":"held"})"));
  EXPECT_EQ(helper->errors(), "");
}

TEST_F(HelperTest, ClickOnTheLaneReportsATapForTheNewestCard) {
  auto helper = start();
  helper->write(show_line("tapped", 10));
  ASSERT_TRUE(helper->wait_for(R"("event":"shown")"));
  // An empty stretch of the lane, left of the card that has just come in.
  const GdkRectangle area = primary_frame();
  Display* x = gdk_x11_get_default_xdisplay();
  // Fifteen rows up is the middle of the 30-pixel strip. The motion comes first because button
  // events act where the pointer is, and the flush sends the queued requests, since no X event
  // loop runs here.
  XTestFakeMotionEvent(x, -1, area.x + area.width / 2, area.y + area.height - 15, CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
  ASSERT_TRUE(helper->wait_for(R"("event":"tap")"));
  EXPECT_EQ(parse(helper->lines().back()), parse(R"({"event":"tap","id":"tapped"})"));
  helper->close_input();
  EXPECT_EQ(helper->wait_exit(), std::optional<int>(0));
}

TEST_F(HelperTest, CardFliesAcrossTheStripWhichGoesAwayAfterwards) {
  auto helper = start({"ZV_TOUCHBAR_DEBUG=1"});
  helper->write(show_line("fly", 400));
  ASSERT_TRUE(helper->wait_for(R"("event":"shown")"));
  const Json shown = parse(helper->lines().back());
  const GdkRectangle area = primary_frame();
  // The lane is narrower than the display by less than 100: on a 1920-wide one it must lie between
  // 1820 and 1920.
  EXPECT_LT(shown["lane"].get<double>(), area.width);
  EXPECT_GT(shown["lane"].get<double>(), area.width - 100);
  EXPECT_GT(shown["width"].get<double>(), 200);
  EXPECT_TRUE(strip_is_mapped());
  // Part way through the flight the text is on the strip.
  ASSERT_TRUE(helper->wait_for(R"("part":"back")"));
  // The lane ends at the display's right edge, so its left edge is found by subtraction: a lane of
  // 1900 on a 1920-wide display at x 0 starts at 20.
  const int lane_left = area.x + area.width - shown["lane"].get<int>();
  EXPECT_GT(lit_strip_pixels(lane_left, std::getenv("ZV_TOUCHBAR_SCREENSHOT")), 20);
  ASSERT_TRUE(helper->wait_for(R"({"event":"done","id":"fly"})", 20s));
  const auto debug = std::count_if(helper->lines().begin(), helper->lines().end(),
                                   [](const std::string& l) { return is_event(l, "debug"); });
  EXPECT_GE(debug, 1);
  // Dismissed 350 ms after the last card: no stray window is left.
  EXPECT_TRUE(wait_strip_unmapped(20s));
  // The input stays open until the strip is gone, because the helper's exit would take its window
  // away as well and hide a missing dismissal.
  helper->close_input();
  EXPECT_EQ(helper->wait_exit(), std::optional<int>(0));
  EXPECT_EQ(helper->errors(), "");
}

}  // namespace
}  // namespace zv_touchbar::testing
