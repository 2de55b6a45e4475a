// Which web process runs which page: the overlay, the hover card and the speech window share
// one, so an open card does not cost a process of its own, while the lookup player's page,
// which comes from elsewhere, never runs in ours. The shared one, once grown, is replaced.

#include <gtest/gtest.h>

#include <algorithm>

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

// The card held under the cursor keeps the grown process until the pointer leaves and the card
// lands; then the overlay, the card and the speech pages are all closed and come back in one new
// process, where the cursor opens a card again.
TEST(WebProcessGuiTest, GrownProcessIsReplacedOnceTheHeldCardHasLanded) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  OverlayRig rig([](core::CoreState& state) {
    state.settings.speed = 100;
    state.settings.hover = true;
    state.settings.speakOnAppear = false;
    state.settings.speakOnHover = false;
    add_sample_deck(state);
  });
  const auto error = open_own_pages(rig);
  ASSERT_FALSE(error) << *error;
  const std::vector<pid_t> old = web_processes();
  ASSERT_EQ(old.size(), 1u);
  ASSERT_TRUE(spin_until([&] { return rig.app().shared_process_id() == old[0]; }, 10s))
      << "the pages did not tell their process";

  // As if the process had settled ten minutes ago at a size it has long outgrown.
  const bool holding = rig.on_core([pid = old[0]](core::CoreState& s) {
    overlay::PageRenewal& renewal = s.overlay.renewal;
    renewal.pid = pid;
    renewal.first_seen = s.clock->now() - std::chrono::milliseconds(overlay::kPageWarmUpMs);
    renewal.recent.assign(overlay::kPageFloorReadings - 1, uint64_t{1} << 40);
    renewal.settled = 1;
    overlay::page_renewal_tick(s);
    return overlay::page_renewal_holds_cards(s.overlay.renewal);
  });
  ASSERT_TRUE(holding) << "the renewal did not wait for the held card";
  const std::string label = overlay::overlay_label(
      rig.on_core([](core::CoreState& s) { return s.overlay.windows.at(0).display_number; }));
  EXPECT_EQ(rig.count(label, "overlay:gone"), 0u);

  move_pointer(0, 0);
  ASSERT_TRUE(rig.wait_for(label, "overlay:gone", 1, 60s)) << "the card never landed";
  ASSERT_TRUE(rig.wait_for(label, "overlay:ready", 2, 30s)) << "the overlay did not come back";
  ASSERT_TRUE(spin_until(
      [&] {
        const auto now = web_processes();
        return now.size() == 1 && now[0] != old[0];
      },
      20s))
      << "the grown process is still there";
  const pid_t renewed = web_processes()[0];

  ASSERT_EQ(rig.on_core([](core::CoreState& s) { return engine::spawn_next_card(s); }), "ok");
  ASSERT_TRUE(rig.wait_for(label, "overlay:shown", 2));
  ASSERT_TRUE(rest_pointer_on_card(rig, label, 1)) << "no hover in the new process";
  ASSERT_TRUE(rig.wait_for(overlay::kCardLabel, "card:ready", 2)) << "the card did not open";
  EXPECT_EQ(web_processes(), std::vector<pid_t>{renewed});
  EXPECT_EQ(rig.app().shared_process_id(), renewed);
  EXPECT_EQ(rig.on_core([](core::CoreState& s) { return s.overlay.renewal.renewals; }), 1u);
}

}  // namespace
}  // namespace zorvane::testing
