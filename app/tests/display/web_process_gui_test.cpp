// Which web process runs which page: the overlay, the hover card and the speech window share
// one, so an open card does not cost a process of its own, while the lookup player's page,
// which comes from elsewhere, never runs in ours.

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
}  // namespace zorvane::testing
