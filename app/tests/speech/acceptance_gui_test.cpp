// The real program as the run command starts it, with a fresh data folder (so the sample decks
// are installed), speech of appearing cards on and a private sound server: the flying sample
// cards are heard, each spoken by a voice of its deck's language. Which voice spoke which text
// is seen through the voice spy preloaded into the program; the sound on the null sink's monitor.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/voices.hpp"
#include "pulse_server.hpp"
#include "running_program.hpp"
#include "sound_probe.hpp"
#include "test_files.hpp"
#include "voice_spy_log.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/speech/speech_text.hpp"
#include "zv_core/vocab/library.hpp"

// After every other header: Xlib defines macros (Bool, None, Status) that clash with them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
namespace library = zv_core::library;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Cards every second, crossing the screen in a few seconds: a Chinese and an English card both
// come up within seconds, and few overlays share the screen at once.
constexpr const char* kSettings = R"({"speakOnAppear": true, "intervalSec": 1, "speed": 200})";
constexpr auto kLimit = 150s;

// The spoken word of every sample card, with the language it is spoken in: its deck's, except a
// Latin-letter word in a Chinese, Japanese or Korean deck ("HTTP 404 / 500"), which is English.
std::map<std::string, std::string> sample_word_languages() {
  zv_test::TempFolder folder;
  library::Library samples;
  library::init_library(samples, folder.path());
  library::add_sample_decks(samples);
  std::map<std::string, std::string> out;
  for (const library::Deck& deck : samples.decks) {
    const std::string lang = library::deck_speech_lang(samples, deck);
    for (const library::Card& card : deck.cards) {
      for (const auto& part : zv_core::speech_text::speech_parts(
               {std::string(card.front()), std::string(card.reading()), std::string(card.back()),
                std::string(card.example())},
               lang, {})) {
        if (part.role == "word") out[part.text] = part.lang;
      }
    }
  }
  return out;
}

// The language tag of each of the program's voices, by the name it sets the voice with.
std::map<std::string, std::string> voice_languages() {
  voices::VoiceEngine engine([](const voices::VoiceEvent&) {});
  std::map<std::string, std::string> out;
  for (const voices::Voice& voice : engine.voices())
    out[voice.id] = voice.lang;
  return out;
}

// Input on the display, as from a user at the desktop: its idle time counts from the last input,
// and a virtual display that has had none for longer than the idle pause keeps the cards away.
bool touch_the_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XTestFakeRelativeMotionEvent(display, 1, 0, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

// What the program got to, for a failure's message: whether it still runs and how many cards it
// has shown (saved a few seconds after they appear).
std::string program_state(RunningProgram& program, const fs::path& data) {
  size_t shown = 0;
  if (const auto progress = zv_core::store::load_json(data / "progress.json")) {
    for (const auto& [id, entry] : (*progress)["cards"].items())
      if (entry.is_array() && entry.size() > library::SEEN && entry[library::SEEN] > 0) ++shown;
  }
  const bool running = !program.wait_exit(0ms).has_value();
  return std::string(running ? "running" : "ended") + ", cards shown: " + std::to_string(shown);
}

TEST(SpeechAcceptance, FlyingSampleCardsAreHeardInTheirDecksLanguages) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  zv_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.log();
  SoundProbe probe(zv_test::PulseServer::monitor);
  ASSERT_TRUE(probe.ok());
  const auto words = sample_word_languages();
  const auto voice_lang = voice_languages();

  zv_test::TempFolder temp;
  const fs::path data = temp.path() / "data";
  const fs::path runtime = temp.path() / "runtime";
  const fs::path spy = temp.path() / "spy";
  const fs::path log = spy / "voices.log";
  for (const fs::path& folder : {data, runtime, spy})
    fs::create_directories(folder);
  fs::permissions(runtime, fs::perms::owner_all);
  zv_test::write_file(data / "settings.json", kSettings);
  ASSERT_TRUE(touch_the_display());
  // The run command starts the program with no arguments.
  RunningProgram program({"ZV_USER_DATA=" + data.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                          "HOME=" + temp.path().string(), std::string("LD_PRELOAD=") + ZV_VOICE_SPY,
                          "ZV_VOICE_SPY_LOG=" + log.string()},
                         {});
  ASSERT_TRUE(program.started());

  // A language is heard once sound reached the sink after one of its texts began, before the
  // next text began.
  std::set<std::string> unheard = {"zh-CN", "en-US"};
  std::vector<Utterance> spoken;
  const auto language_of = [&](const Utterance& utterance) -> std::optional<std::string> {
    const auto word = words.find(utterance.text);
    EXPECT_NE(word, words.end()) << "not a sample card's word: " << utterance.text;
    const auto voice = voice_lang.find(utterance.voice);
    EXPECT_NE(voice, voice_lang.end()) << "no such voice: " << utterance.voice;
    if (word == words.end() || voice == voice_lang.end()) return std::nullopt;
    EXPECT_EQ(voice->second, word->second) << utterance.text << " spoken by " << utterance.voice;
    return word->second;
  };
  hear_each(probe, log, unheard, language_of, Clock::now() + kLimit, spoken);
  EXPECT_TRUE(unheard.empty()) << "not heard: " << *unheard.begin() << "; program "
                               << program_state(program, data) << "; spoken:" << describe(spoken);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(20s), std::optional<int>(0));
}

}  // namespace
}  // namespace zorvane::testing
