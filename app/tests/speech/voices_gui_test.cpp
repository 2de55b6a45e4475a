// Speech for real: the hidden speech window, its page and the program's own voices, heard on
// the null sink of a private sound server.

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "conductor/quit.hpp"
#include "conductor/window_events.hpp"
#include "gui_support.hpp"
#include "program/startup.hpp"
#include "pulse_server.hpp"
#include "sound_probe.hpp"
#include "speech/requests.hpp"
#include "tray_core_thread.hpp"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;
using speech::Json;

// Replies that arrive on the core thread, read on the main thread.
class Replies {
 public:
  // The returned closure holds a plain pointer to this object, so a Replies must outlive every
  // request that still carries its responder.
  speech::Responder responder() {
    return [this](core::CoreState&, const Json& reply) {
      std::lock_guard lock(mutex_);
      replies_.push_back(reply);
    };
  }
  // Hands back a copy made under the lock, so the main thread can compare it while the core thread
  // goes on appending.
  std::vector<Json> all() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::mutex mutex_;
  std::vector<Json> replies_;
};

// Each test gets its own sound server, data folder, app and core thread. Members are destroyed in
// reverse order, so the probe goes before the server it listens to, and the folder outlasts the
// core that uses it.
class SpeechVoices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ASSERT_TRUE(pulse_.ok()) << pulse_.log();
    probe_ = std::make_unique<SoundProbe>(zv_test::PulseServer::monitor);
    ASSERT_TRUE(probe_->ok());
    auto [tx, rx] = ipc::make_core_channel();
    app_ = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
    program::CoreHooks hooks;
    hooks.on_window_destroyed = conductor::on_window_destroyed;
    hooks.handle_page_ended = conductor::handle_page_ended;
    wiring_ = std::make_unique<program::Wiring>(app_, tx, std::move(hooks));
    core_ = std::make_unique<CoreThread>(app_, tx, std::move(rx), folder_.path());
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp skipped or failed, and then core_ may still be
    // null.
    if (core_) {
      // Both calls change the core state, so they run on the core thread, before it is stopped.
      core_->call([](core::CoreState& state) {
        speech::cancel_speech(state);
        speech::close_speech_window(state);
      });
      core_->stop();
    }
    core_.reset();
    wiring_.reset();
    app_.reset();
  }

  // Speaks the card as the speak button does, and hears the group's end as its waiter.
  void speak(const speech::SpeechCard& card, Replies& answer, Replies& end) {
    core_->call([&](core::CoreState& state) {
      speech::SpeechRequest request;
      request.user = true;
      request.idle_start = true;
      request.responder = answer.responder();
      speech::request_speech(state, card, std::move(request));
      // The waiter needs the token of the group just requested, so it is set after request_speech,
      // and in the same core call so that no page message is handled in between.
      state.speech.group_waiter = speech::GroupWaiter{end.responder(), state.speech.current_token};
    });
  }

  zv_test::PulseServer pulse_;
  std::unique_ptr<SoundProbe> probe_;
  zv_test::TempFolder folder_;
  std::shared_ptr<shell::App> app_;
  std::unique_ptr<program::Wiring> wiring_;
  std::unique_ptr<CoreThread> core_;
};

TEST_F(SpeechVoices, ChineseJapaneseAndEnglishCardsAreHeard) {
  const speech::SpeechCard cards[] = {
      {"你好", "", "", "", "zh-CN", "zh"},
      {"ねこ", "", "", "", "ja-JP", "ja"},
      {"hello", "", "", "", "en-US", "en"},
  };
  for (const auto& card : cards) {
    // Forgets the previous card's sound, which would otherwise count as this one's.
    probe_->reset();
    Replies answer;
    Replies end;
    speak(card, answer, end);
    ASSERT_TRUE(spin_until([&] { return !end.all().empty(); }, 60s)) << card.lang;
    // Comparing the whole list also catches a second reply, not just a wrong one.
    EXPECT_EQ(end.all(), (std::vector<Json>{Json{{"ok", true}}})) << card.lang;
    EXPECT_EQ(answer.all(), (std::vector<Json>{Json{{"ok", true}, {"engine", "system"}}}))
        << card.lang;
    // The group's end may be reported before its sound has reached the monitor, so the probe gets
    // a little longer.
    EXPECT_TRUE(spin_until([&] { return probe_->heard(); }, 5s)) << card.lang;
  }
}

TEST_F(SpeechVoices, ALanguageWithoutAVoiceAnswersNovoice) {
  Replies answer;
  Replies end;
  speak({"qapla", "", "", "", "tlh-KL", "tlh"}, answer, end);
  // A group that speaks nothing still ends, so its waiter is the signal that the answer can be
  // read.
  ASSERT_TRUE(spin_until([&] { return !end.all().empty(); }, 60s));
  EXPECT_EQ(answer.all(),
            (std::vector<Json>{Json{{"ok", false}, {"reason", "novoice"}, {"engine", "system"}}}));
  EXPECT_FALSE(probe_->heard());
}

TEST_F(SpeechVoices, QuittingWhileTheWindowLoadsAnswersClosed) {
  Replies answer;
  // Request and quit share one core call, so the page cannot report itself ready between them. The
  // request is still waiting for the page when the quit comes, which is why its reply names no
  // engine.
  core_->call([&](core::CoreState& state) {
    speech::SpeechRequest request;
    request.user = true;
    request.responder = answer.responder();
    speech::request_speech(state, {"hello", "", "", "", "en-US", "en"}, std::move(request));
    conductor::quit_app(state);
  });
  ASSERT_TRUE(spin_until([&] { return !answer.all().empty(); }, 20s));
  EXPECT_EQ(answer.all(), (std::vector<Json>{Json{{"ok", false}, {"reason", "closed"}}}));
  EXPECT_FALSE(app_->has_window(speech::kSpeechLabel));
}

}  // namespace
}  // namespace zorvane::testing
