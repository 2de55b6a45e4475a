// The lookup popup for real: a held reading band (a stand-in window where the band would be)
// asks for the popup; it opens beside the band with the sentence, a click on a word brings an
// explanation from a fake gateway on the loopback, and the star saves the word into the book's
// deck. Set ZV_LOOKUP_SCREENSHOT to a file name to keep a picture of the screen with the popup.

#include <atomic>
#include <cstdlib>
#include <future>

#include "conductor/loop.hpp"
#include "conductor/thread.hpp"
#include "conductor/timers.hpp"
#include "core/clock.hpp"
#include "core/state.hpp"
#include "core_fixture.hpp"
#include "desktop/ports.hpp"
#include "fake_http.hpp"
#include "gui_support.hpp"
#include "lookup/page.hpp"
#include "lookup/player.hpp"
#include "lookup/saved_words.hpp"
#include "lookup/window.hpp"
#include "platform/desktop_ports.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"

namespace zorvane::testing {
namespace {

constexpr const char* kBand = "overlay-1";
constexpr const char* kToken = "zvk_abcdefghijklmnopqrstuvwxyz012345";
constexpr double kBandTop = 420;
constexpr double kBandBottom = 480;

std::string gateway_answer() {
  const std::string text =
      R"({"term":"猫","reading":"ねこ","accent":1,"partOfSpeech":"名詞","meaning":"猫；家猫",)"
      R"("explanation":"句中指说话的这只猫。","sentenceTranslation":"我是猫。",)"
      R"("examples":[{"text":"猫が好きです。","translation":"我喜欢猫。"}]})";
  Json body = Json::object();
  body["text"] = "好的：\n" + text;
  body["provider"] = "fake";
  body["model"] = "m";
  return FakeHttpServer::response(200, zv_core::json::to_compact(body),
                                  "Content-Type: application/json\r\n");
}

class LookupPopupGuiTest : public ShellTest {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    auto [tx, rx] = ipc::make_core_channel();
    tx_.emplace(tx);
    rx_.emplace(std::move(rx));
    app_ = std::make_shared<shell::App>(shell::embedded_pages(), shell::embedded_bridge());
    program::CoreHooks hooks;
    hooks.commands.post_page_message = lookup::post_page_message;
    wiring_ = std::make_unique<program::Wiring>(app_, tx, hooks);
    displays_ = mac::read_displays();
    ASSERT_FALSE(displays_.empty());
    tls_ = std::make_unique<TlsIdentity>(folder_.path() / "gateway.pem");
    gateway_ =
        std::make_unique<FakeHttpServer>([](const auto&) { return gateway_answer(); }, tls_.get());
  }

  void start_core(bool with_token) {
    auto tx = *tx_;
    core_thread_ = std::thread([this, tx, with_token]() mutable { run_core(tx, with_token); });
  }

  void TearDown() override {
    if (core_thread_.joinable()) {
      tx_->post_job(ipc::Job([this](core::CoreState&) { stopping_ = true; }));
      spin_until([this] { return core_done_.load(); });
      core_thread_.join();
    }
    if (band_) gtk_widget_destroy(band_);
    wiring_.reset();
    app_.reset();
    gateway_.reset();
  }

  void run_core(ipc::Tx tx, bool with_token) {
    {
      core::CoreEnvironment environment;
      environment.clock = std::make_shared<core::SystemClock>();
      environment.helper_folder = [folder = folder_.path()] { return folder; };
      environment.desktop = shell::desktop_ports(app_);
      core::CoreState state(tx, folder_.path(), std::move(environment));
      conductor::connect_conductor_calls(state);
      // A web process can take longer than the popup's 6 s to start on a busy machine; this
      // test is about what the popup shows, so it waits as long as the test does.
      state.lookup.load_timeout_ms = 60000;
      if (with_token)
        state.lookup.gateway = zv_core::ai_gateway::make_config(gateway_->origin(), kToken);
      state.lookup.gateway.trusted_ca_file = tls_->certificate_file();
      state.overlay.band_window = kBand;
      while (!stopping_) {
        if (auto message = state.clock->wait(*rx_, conductor::next_deadline(state)))
          conductor::route_message(state, std::move(*message));
        for (const auto& key : timers::take_due_timers(state.timers, state.clock->now()))
          conductor::fire_timer(state, key);
      }
    }
    core_done_ = true;
  }

  template <class F>
  auto on_core(F body) {
    using Result = decltype(body(std::declval<core::CoreState&>()));
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    tx_->post_job(ipc::Job(
        [promise, body](core::CoreState& state) mutable { promise->set_value(body(state)); }));
    EXPECT_TRUE(spin_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
  }

  // The band as the reader control holds it: a stand-in strip on the screen and the content
  // of the sentence under the cursor.
  void hold_band() {
    const mac::ScreenRect area = displays_.front().visible_frame;
    band_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_container_add(GTK_CONTAINER(band_), gtk_label_new("吾輩は猫である。名前はまだ無い。"));
    gtk_window_move(GTK_WINDOW(band_), static_cast<int>(area.x),
                    static_cast<int>(area.y + kBandTop));
    gtk_window_resize(GTK_WINDOW(band_), static_cast<int>(area.width),
                      static_cast<int>(kBandBottom - kBandTop));
    gtk_widget_show_all(band_);
    on_core([area](core::CoreState& state) {
      lookup::PendingContent content;
      content.key = "1:7";
      content.content =
          zv_core::json::parse_json(
              R"({"book":{"id":"b1","title":"吾輩は猫である"},"lang":"ja",)"
              R"("text":"吾輩は猫である。","context":"吾輩は猫である。名前はまだ無い。"})")
              .value();
      content.band_top = kBandTop;
      content.band_bottom = kBandBottom;
      content.area = {area.x, area.y, area.width, area.height};
      content.cursor_x = area.x + 300;
      state.lookup.band_held = true;
      lookup::request_popup(state, std::move(content));
      return true;
    });
  }

  bool popup_visible() {
    GtkWidget* window = app_->gtk_window("lookup");
    return window != nullptr && gtk_widget_get_visible(window);
  }

  std::string text_of(const std::string& selector) {
    const Json got = js("lookup", "(document.querySelector('" + selector +
                                      "') || {textContent: null}).textContent");
    return got["value"].is_string() ? got["value"].get<std::string>() : std::string();
  }

  TempFolder folder_;
  std::optional<ipc::Rx> rx_;
  std::vector<mac::DisplayInfo> displays_;
  std::unique_ptr<TlsIdentity> tls_;
  std::unique_ptr<FakeHttpServer> gateway_;
  std::thread core_thread_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> core_done_ = false;
  GtkWidget* band_ = nullptr;
};

TEST_F(LookupPopupGuiTest, HeldBandOpensThePopupExplainsAndSavesTheWord) {
  start_core(true);
  hold_band();
  ASSERT_TRUE(spin_until([&] { return popup_visible(); }, std::chrono::seconds(30)))
      << "the popup did not appear";

  // Beside the band: above it (the band sits at the bottom), 10 points away.
  const mac::ScreenRect area = displays_.front().visible_frame;
  std::optional<mac::ScreenRect> frame;
  ASSERT_TRUE(spin_until([&] {
    frame = mac::read_window_frame(*app_, "lookup");
    return frame && frame->y + frame->height == area.y + kBandTop - 10;
  })) << (frame ? frame->y + frame->height : -1);
  EXPECT_EQ(frame->width, std::floor(std::min(std::max(area.width * 0.5, 360.0), 720.0) + 0.5));
  EXPECT_EQ(text_of(".block"), "吾輩は猫である。");
  EXPECT_EQ(text_of(".head span"), "吾輩は猫である");

  js("lookup",
     "Array.from(document.querySelectorAll('.w')).find((w) => w.textContent === '猫').click()");
  ASSERT_TRUE(
      spin_until([&] { return text_of(".card .meaning") == "猫；家猫"; }, std::chrono::seconds(30)))
      << "no explanation shown: " << text_of(".card");
  EXPECT_EQ(text_of(".card .reading"), "ねこ");
  const auto sent = gateway_->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("用户选中的内容：猫"), std::string::npos);
  EXPECT_NE(sent[0].body.find("所在句子：吾輩は猫である。"), std::string::npos);

  if (const char* picture = std::getenv("ZV_LOOKUP_SCREENSHOT")) {
    // The picture only: two frames drawn, then time for a busy compositor to show them.
    js("lookup", "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))");
    spin_for(std::chrono::seconds(1));
    const std::string command = std::string("import -window root '") + picture + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  js("lookup", "document.querySelector('.card .star').click()");
  ASSERT_TRUE(spin_until([&] {
    return text_of(".card .note") == "已放进「吾輩は猫である 生词」词库";
  })) << text_of(".card .note");
  const auto fronts = on_core(
      [](core::CoreState& state) { return lookup::list_saved_terms(state, "吾輩は猫である"); });
  EXPECT_EQ(fronts, std::vector<std::string>{"猫"});
  EXPECT_EQ(text_of(".card .star"), "★");
  const Json tinted = js("lookup", "document.querySelectorAll('.w.saved').length");
  EXPECT_EQ(tinted["value"], 1);
}

TEST_F(LookupPopupGuiTest, WithoutATokenThePopupSaysSoAndNothingGoesOut) {
  start_core(false);
  hold_band();
  ASSERT_TRUE(spin_until([&] { return popup_visible(); }, std::chrono::seconds(30)));
  js("lookup", "document.querySelector('.w').click()");
  ASSERT_TRUE(
      spin_until([&] { return !text_of(".card .error").empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(text_of(".card .error"), "这个版本没有带 AI 解释。 再试一次");
  EXPECT_EQ(gateway_->connections(), 0u);
}

TEST_F(LookupPopupGuiTest, EscapeClosesThePopupAsTheUsersOwnClose) {
  start_core(true);
  hold_band();
  ASSERT_TRUE(spin_until([&] { return popup_visible(); }, std::chrono::seconds(30)));
  // The relay's marker cannot be taken back by the page.
  js("lookup", "window.__zvLookup = false");
  EXPECT_EQ(js("lookup", "window.__zvLookup")["value"], true);
  js("lookup", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))");
  ASSERT_TRUE(spin_until([&] { return !popup_visible(); }));
  EXPECT_TRUE(on_core([](core::CoreState& state) { return state.lookup.dismissed; }));
}

// The page's own rules in the engine the users run, driven through the relay as the core
// drives it.
TEST_F(LookupPopupGuiTest, ThePageFindsTheShownTextTintsSavedWordsAndAnswersFromItsCache) {
  start_core(true);
  hold_band();
  ASSERT_TRUE(spin_until([&] { return popup_visible(); }, std::chrono::seconds(30)));
  const auto show = [&](const std::string& fields) {
    js("lookup",
       "window.__zvLookupSend({type: 'show', book: {id: 'b', title: 'T'}, " + fields + "})");
  };

  // Spacing differs between the band and the paragraph; the sentence around it is shown, the
  // rest of it dimmed.
  show("lang: 'ja', text: '猫が  いる', context: '庭に猫がいる。犬もいる。'");
  ASSERT_TRUE(spin_until([&] { return text_of(".block") == "庭に猫がいる。"; }))
      << text_of(".block");
  EXPECT_EQ(text_of(".block .off"), "庭");

  // Saved words are tinted wherever they occur, in any letter case.
  show("lang: 'en', text: 'abc and Abc.', saved: ['ABC'], fontSize: 22");
  ASSERT_TRUE(spin_until([&] { return text_of(".block") == "abc and Abc."; }));
  EXPECT_EQ(js("lookup", "document.querySelectorAll('.w.saved').length")["value"], 2);
  EXPECT_EQ(js("lookup", "getComputedStyle(document.body).fontSize")["value"], "22px");

  // A selection dragged in from the paragraph's edge starts on the block itself, between its
  // pieces; the ask bubble still comes up for it.
  js("lookup",
     "(() => { const block = document.querySelector('.block');"
     " const range = document.createRange(); range.setStart(block, 0);"
     " range.setEnd(block.querySelector('.w').firstChild, 3);"
     " getSelection().removeAllRanges(); getSelection().addRange(range);"
     " document.dispatchEvent(new MouseEvent('mouseup', {bubbles: true})); })()");
  ASSERT_TRUE(spin_until([&] { return !text_of(".bubble").empty(); })) << "no bubble";
  js("lookup", "getSelection().removeAllRanges()");
  show("lang: 'en', text: 'abc and Abc.', fontSize: 70");
  ASSERT_TRUE(spin_until(
      [&] { return js("lookup", "getComputedStyle(document.body).fontSize")["value"] == "19px"; }));

  // The same word in the same sentence again: from the page's cache, without a message.
  const std::string click = "document.querySelector('.w').click()";
  js("lookup", click);
  ASSERT_TRUE(spin_until([&] { return text_of(".card .meaning") == "猫；家猫"; },
                         std::chrono::seconds(30)));
  js("lookup", "document.querySelector('.card .close').click()");
  js("lookup", click);
  ASSERT_TRUE(spin_until([&] { return text_of(".card .meaning") == "猫；家猫"; }));
  EXPECT_EQ(gateway_->requests().size(), 1u);

  // An answer nobody waits for changes nothing.
  js("lookup",
     "window.__zvLookupSend({type: 'explained', id: 'e999', ok: true, result: {term: 'x', "
     "meaning: 'other'}})");
  js("lookup", "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))");
  EXPECT_EQ(text_of(".card .meaning"), "猫；家猫");
}

}  // namespace
}  // namespace zorvane::testing
