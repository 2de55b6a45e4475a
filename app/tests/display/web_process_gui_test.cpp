// Which web process runs which page: the overlay, the hover card and the speech window share
// one, so an open card does not cost a process of its own, while the lookup player's page,
// which comes from elsewhere, never runs in ours. The shared one, once grown, is replaced while
// the display is hidden, or handed over to new windows while cards fly.

#include <gtest/gtest.h>

#include <algorithm>

#include "display/engine.hpp"
#include "display/overlay_display.hpp"
#include "display/page_renewal.hpp"
#include "fake_http.hpp"
#include "lookup/window.hpp"
#include "overlay_support.hpp"
#include "process_tree.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

TEST(WebProcessGuiTest, OwnPagesShareOneProcessAndThePlayerGetsItsOwn) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  FakeHttpServer player([](const FakeHttpServer::Request&) {
    return FakeHttpServer::response(200, "<!doctype html><title>player</title>",
                                    "Content-Type: text/html\r\n");
  });
  OverlayRig rig([origin = player.origin()](core::CoreState& state) {
    state.settings.speed = 100;
    state.settings.hover = true;
    state.settings.speakOnAppear = false;
    state.settings.speakOnHover = false;
    state.settings.lookupSource = "player";
    state.lookup.player_origin = origin;
    add_sample_deck(state);
  });
  // Each page reports ready through its own window's message handler.
  const auto error = open_own_pages(rig);
  ASSERT_FALSE(error) << *error;

  const auto own = web_processes();
  EXPECT_EQ(own.size(), 1u) << "overlay, card and speech pages in more than one process";

  const bool opened = rig.on_core([](core::CoreState& s) {
    lookup::open_window(s);
    return s.lookup.window_open && s.lookup.window_for_player;
  });
  ASSERT_TRUE(opened) << "the lookup window was not built for the player";
  EXPECT_TRUE(spin_until([&] { return web_processes().size() == own.size() + 1; }, 20s))
      << "the player's page did not get a process of its own";
  const auto all = web_processes();
  for (pid_t pid : own)
    EXPECT_NE(std::find(all.begin(), all.end(), pid), all.end()) << "our pages' process went away";
}

// As if the process had settled ten minutes ago at a size it has long outgrown: the next reading
// finds it grown.
bool force_grown(OverlayRig& rig, pid_t pid) {
  return rig.on_core([pid](core::CoreState& s) {
    overlay::PageRenewal& renewal = s.overlay.renewal;
    renewal.pid = pid;
    renewal.first_seen = s.clock->now() - std::chrono::milliseconds(overlay::kPageWarmUpMs);
    renewal.recent.assign(overlay::kPageFloorReadings - 1, uint64_t{1} << 40);
    renewal.settled = 1;
    overlay::page_renewal_tick(s);
    return s.overlay.renewal.renewals == 1;
  });
}

// Cards fly quickly and open their card under the cursor, with nothing spoken.
void hover_without_speech(core::CoreState& state) {
  state.settings.speed = 100;
  state.settings.hover = true;
  state.settings.speakOnAppear = false;
  state.settings.speakOnHover = false;
  add_sample_deck(state);
}

// The next card flies in the renewed process, and the cursor resting on it opens its card there.
void card_opens_in(OverlayRig& rig, const std::string& label, pid_t renewed) {
  ASSERT_EQ(rig.on_core([](core::CoreState& s) { return engine::spawn_next_card(s); }), "ok");
  ASSERT_TRUE(rig.wait_for(label, "overlay:shown", 2));
  ASSERT_TRUE(rest_pointer_on_card(rig, label, 1)) << "no hover in the new process";
  ASSERT_TRUE(rig.wait_for(overlay::kCardLabel, "card:ready", 2)) << "the card did not open";
  EXPECT_EQ(web_processes(), std::vector<pid_t>{renewed});
  EXPECT_EQ(rig.app().shared_process_id(), renewed);
}

// The overlay window that takes new cards on the first display.
std::string current_overlay(OverlayRig& rig) {
  return rig.on_core([](core::CoreState& s) {
    for (const auto& window : s.overlay.windows)
      if (!window.retiring) return window.label;
    return std::string();
  });
}

bool has_process(pid_t pid) {
  const auto all = web_processes();
  return std::find(all.begin(), all.end(), pid) != all.end();
}

// A grown process still due when the display hides (its renewal waited for a book, say): the
// overlay, the card and the speech pages all close and the process ends; shown again, they
// come back in one new process, where the cursor opens a card again.
TEST(WebProcessGuiTest, GrownProcessIsRenewedWhileTheDisplayIsHidden) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  OverlayRig rig(hover_without_speech);
  const auto error = open_own_pages(rig);
  ASSERT_FALSE(error) << *error;
  const std::vector<pid_t> old = web_processes();
  ASSERT_EQ(old.size(), 1u);
  const std::string label = current_overlay(rig);

  rig.on_core([](core::CoreState& s) {
    overlay::PageRenewal& renewal = s.overlay.renewal;
    renewal.recent.assign(overlay::kPageFloorReadings, uint64_t{1} << 40);
    renewal.settled = 1;
    renewal.due = true;
    overlay::set_display_shown(s, false);
    return 0;
  });
  ASSERT_TRUE(spin_until([&] { return web_processes().empty(); }, 20s))
      << "the grown process outlived the hidden display";
  rig.on_core([](core::CoreState& s) {
    overlay::set_display_shown(s, true);
    return 0;
  });
  ASSERT_TRUE(rig.wait_for(label, "overlay:ready", 2, 30s)) << "the overlay did not come back";
  ASSERT_EQ(web_processes().size(), 1u);
  const pid_t renewed = web_processes()[0];
  EXPECT_NE(renewed, old[0]);

  card_opens_in(rig, label, renewed);
  EXPECT_EQ(rig.on_core([](core::CoreState& s) { return s.overlay.renewal.renewals; }), 1u);
}

// A grown process found while a card is held under the cursor: new windows in a new process
// take the next card at once while the held one stays where it is; the old process ends once
// its card is let go and has landed, and the cursor opens cards in the new one.
TEST(WebProcessGuiTest, GrownProcessInUseIsHandedOverWithoutAGap) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  OverlayRig rig([](core::CoreState& state) {
    hover_without_speech(state);
    state.library.decks[0].cards.emplace_back("c2", "felicity", "", "great happiness",
                                              "She spoke with felicity.", "", std::nullopt);
  });
  const auto error = open_own_pages(rig);
  ASSERT_FALSE(error) << *error;
  const std::vector<pid_t> old = web_processes();
  ASSERT_EQ(old.size(), 1u);
  ASSERT_TRUE(spin_until([&] { return rig.app().shared_process_id() == old[0]; }, 10s))
      << "the pages did not tell their process";
  const std::string old_label = current_overlay(rig);

  ASSERT_TRUE(force_grown(rig, old[0])) << "the grown process was not handed over";
  const std::string label = current_overlay(rig);
  ASSERT_NE(label, old_label);
  ASSERT_TRUE(rig.wait_for(label, "overlay:ready", 1, 30s)) << "no new overlay came";
  ASSERT_TRUE(spin_until([&] { return web_processes().size() == 2; }, 20s))
      << "the new overlay did not start a process of its own";
  pid_t renewed = 0;
  for (const pid_t pid : web_processes())
    if (pid != old[0]) renewed = pid;
  ASSERT_TRUE(spin_until([&] { return rig.app().shared_process_id() == renewed; }, 10s));

  ASSERT_EQ(rig.on_core([](core::CoreState& s) { return engine::spawn_next_card(s); }), "ok");
  ASSERT_TRUE(rig.wait_for(label, "overlay:shown")) << "the new window did not show the card";
  EXPECT_EQ(rig.count(old_label, "overlay:gone"), 0u) << "the held card did not stay";
  EXPECT_EQ(rig.count(old_label, "overlay:shown"), 1u) << "the old window took a card";

  move_pointer(0, 0);
  ASSERT_TRUE(rig.wait_for(old_label, "overlay:gone", 1, 60s)) << "the held card never landed";
  ASSERT_TRUE(spin_until([&] { return !has_process(old[0]); }, 20s))
      << "the old process outlived its last card";
  EXPECT_FALSE(rig.app().has_window(old_label));

  // The card sent meanwhile may have landed too: the cursor rests on a new one.
  card_opens_in(rig, label, renewed);
}

}  // namespace
}  // namespace zorvane::testing
