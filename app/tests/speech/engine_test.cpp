// The program's voice engine over whole lives, as speech windows come and go in one process:
// each engine is built, lists its voices, speaks a word to the null sink and is dropped.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/voices.hpp"
#include "pulse_server.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;
using voices::EventKind;

// One engine's life on a thread of its own, so a life that never ends fails the test instead of
// hanging it: the events of its one English word, once the engine is gone.
std::future<std::vector<EventKind>> one_engine_life() {
  auto life = std::make_shared<std::promise<std::vector<EventKind>>>();
  std::future<std::vector<EventKind>> result = life->get_future();
  std::thread([life] {
    std::vector<EventKind> kinds;
    std::promise<void> word_ended;
    std::future<void> ended = word_ended.get_future();
    {
      voices::VoiceEngine engine([&](const voices::VoiceEvent& event) {
        kinds.push_back(event.kind);
        if (event.kind != EventKind::start) word_ended.set_value();
      });
      const std::vector<voices::Voice>& list = engine.voices();
      const auto english = std::find_if(list.begin(), list.end(),
                                        [](const voices::Voice& v) { return v.lang == "en-US"; });
      if (english != list.end()) {
        engine.speak({1, "hello", english->id, 1, 1});
        ended.wait();
      }
    }
    life->set_value(kinds);
  }).detach();
  return result;
}

TEST(SpeechEngine, EnginesOneAfterAnotherEachSpeakAndEnd) {
  zv_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.log();
  for (int life = 0; life < 3; ++life) {
    std::future<std::vector<EventKind>> heard = one_engine_life();
    ASSERT_EQ(heard.wait_for(60s), std::future_status::ready)
        << "engine " << life << " never ended";
    EXPECT_EQ(heard.get(), (std::vector<EventKind>{EventKind::start, EventKind::end})) << life;
  }
}

}  // namespace
}  // namespace zorvane::testing
