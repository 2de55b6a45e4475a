/*
 * Speaks queued utterances through espeak-ng and PulseAudio. speak() only queues; the thread in
 * run() takes one utterance at a time to say(), where espeak_Synth calls on_samples back with each
 * piece of sound to scale and write to the stream. Cancelling works by number: say() notes
 * cancel_generation_, cancel() and the destructor raise it, and a difference makes the callback
 * abort. mutex_ guards the queue and stopping_, while synthesizer_turn() lets one engine at a time
 * use the shared synthesizer.
 */
#include "platform/voices.hpp"

#include <espeak-ng/speak_lib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace zorvane::voices {

namespace {

// Samples reach the callback in pieces of this length, so the first sound leaves early.
constexpr int kChunkMs = 40;
// What the sound server holds ahead of the speaker: a cancel is heard within this time.
constexpr uint64_t kServerBufferUs = 100000;
constexpr int kNormalWordsPerMinute = 175;
constexpr int kSlowestWordsPerMinute = 80;
constexpr int kFastestWordsPerMinute = 450;

// Synthesizer languages without a region, as the pages name them.
const std::map<std::string_view, std::string_view>& bare_languages() {
  // Keys are lower case because language_tag() lowers its input before looking here.
  static const std::map<std::string_view, std::string_view> table = {
      {"cmn", "zh-CN"}, {"yue", "zh-HK"}, {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"de", "de-DE"},
      {"es", "es-ES"},  {"it", "it-IT"},  {"ru", "ru-RU"}, {"pt", "pt-PT"}, {"en", "en-GB"}};
  return table;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The first language of a voice: after its priority byte, up to the terminating zero.
std::string first_language(const char* languages) {
  // A zero where a priority byte would stand is the end of the list, so there is no language.
  if (languages == nullptr || languages[0] == 0) return "";
  return std::string(languages + 1);
}

}  // namespace

// What the synthesizer's callback needs for the utterance being spoken.
struct Synthesis {
  VoiceEngine* engine = nullptr;
  uint64_t generation = 0;
  uint64_t id = 0;
  double volume = 1;
  pa_simple* stream = nullptr;
  // Set with the first samples; say() reads it to send a start event for text that made no sound.
  bool started = false;
  std::string error;

  bool cancelled() const { return engine->cancel_generation_.load() != generation; }
  void emit(EventKind kind) const { engine->events_(VoiceEvent{id, kind, {}}); }
};

namespace {

// Runs inside espeak_Synth, on the thread that called say(). Returning 0 lets the synthesis go on,
// 1 aborts it.
int on_samples(short* samples, int count, espeak_EVENT* events) {
  auto* synthesis = static_cast<Synthesis*>(events ? events->user_data : nullptr);
  if (synthesis == nullptr) return 0;
  if (synthesis->cancelled() || !synthesis->error.empty()) return 1;
  // espeak-ng ends an utterance with a call that has no samples; there is nothing to write then.
  if (samples == nullptr || count <= 0) return 0;
  for (int i = 0; i < count; ++i)
    samples[i] = static_cast<short>(std::lround(samples[i] * synthesis->volume));
  if (!synthesis->started) {
    synthesis->started = true;
    synthesis->emit(EventKind::start);
  }
  int error = 0;
  // Blocks while the server's buffer is full, which keeps synthesis from running far ahead of the
  // sound.
  if (pa_simple_write(synthesis->stream, samples, static_cast<size_t>(count) * sizeof(short),
                      &error) < 0) {
    synthesis->error = "audio-hardware";
    return 1;
  }
  return 0;
}

// espeak-ng's state belongs to the whole process, and once it has been set up a second time its
// terminate never returns (espeak-ng 1.51), which froze the program when a later speech window
// closed. It is set up once, on first use, and kept until the process ends; engines that live at
// the same time take turns with it.
struct Synthesizer {
  int sample_rate = 0;
  std::vector<Voice> voices;
};

Synthesizer set_up_synthesizer() {
  Synthesizer synthesizer;
  synthesizer.sample_rate =
      espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kChunkMs, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (synthesizer.sample_rate <= 0) return synthesizer;
  espeak_SetSynthCallback(on_samples);
  const espeak_VOICE** list = espeak_ListVoices(nullptr);
  for (size_t i = 0; list != nullptr && list[i] != nullptr; ++i) {
    const std::string language = first_language(list[i]->languages);
    if (language.empty() || list[i]->name == nullptr) continue;
    synthesizer.voices.push_back(Voice{list[i]->name, language_tag(language), list[i]->name});
  }
  return synthesizer;
}

// The static is initialised once even if several engines' workers arrive together; a failed set-up
// is kept too and not tried again.
const Synthesizer& synthesizer() {
  static const Synthesizer shared = set_up_synthesizer();
  return shared;
}

std::mutex& synthesizer_turn() {
  static std::mutex turn;
  return turn;
}

}  // namespace

// "en" becomes "en-GB" by the table, "en-us" becomes "en-US", and "fr" stays as it is.
// "en-gb-scotland" has more than two characters after its first dash, so it is returned in lower
// case.
std::string language_tag(std::string_view language) {
  const std::string code = lower(language);
  const auto bare = bare_languages().find(code);
  if (bare != bare_languages().end()) return std::string(bare->second);
  const size_t dash = code.find('-');
  if (dash == std::string::npos) return code;
  std::string region = code.substr(dash + 1);
  if (region.size() != 2) return code;
  for (char& c : region)
    c = static_cast<char>(c - 'a' + 'A');
  return code.substr(0, dash) + "-" + region;
}

VoiceEngine::VoiceEngine(EventSink events) : events_(std::move(events)) {}

// Joins the worker, so it must not run on that thread, for instance from within the event sink.
// What is still queued is dropped without events, as run() looks at stopping_ first.
VoiceEngine::~VoiceEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cancel_generation_ += 1;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void VoiceEngine::start() {
  std::call_once(started_, [this] { worker_ = std::thread([this] { run(); }); });
}

const std::vector<Voice>& VoiceEngine::voices() {
  start();
  // voices_ is written before the promise is fulfilled and not changed afterwards, so it can be
  // read without a lock.
  ready_future_.wait();
  return voices_;
}

void VoiceEngine::speak(Utterance utterance) {
  start();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(utterance));
  }
  wake_.notify_all();
}

void VoiceEngine::cancel() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  cancel_generation_ += 1;
}

bool VoiceEngine::set_up() {
  const Synthesizer& shared = synthesizer();
  sample_rate_ = shared.sample_rate;
  voices_ = shared.voices;
  return sample_rate_ > 0;
}

void VoiceEngine::run() {
  const bool ok = set_up();
  // Fulfilled even when set-up failed; otherwise voices() would wait forever.
  ready_.set_value();
  for (;;) {
    Utterance utterance;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      // Taken out under the lock but spoken after it is released, so speak() and cancel() need not
      // wait for the speech.
      utterance = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!ok) {
      events_(VoiceEvent{utterance.id, EventKind::error, "synthesis-failed"});
      continue;
    }
    say(utterance);
  }
}

void VoiceEngine::say(const Utterance& utterance) {
  const std::lock_guard turn(synthesizer_turn());
  Synthesis synthesis;
  synthesis.engine = this;
  synthesis.generation = cancel_generation_.load();
  synthesis.id = utterance.id;
  synthesis.volume = std::clamp(utterance.volume, 0.0, 1.0);
  if (espeak_SetVoiceByName(utterance.voice.c_str()) != EE_OK) {
    events_(VoiceEvent{utterance.id, EventKind::error, "voice-unavailable"});
    return;
  }
  // A rate of 2 gives 350 words per minute; 0.25 gives 44, raised to 80, and 3 gives 525, lowered
  // to 450.
  const int rate = static_cast<int>(std::lround(kNormalWordsPerMinute * utterance.rate));
  espeak_SetParameter(espeakRATE, std::clamp(rate, kSlowestWordsPerMinute, kFastestWordsPerMinute),
                      0);

  const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(sample_rate_), 1};
  // A value of -1 leaves the choice to the server; tlength alone is set. At 22050 Hz, 100 ms of
  // 16-bit mono is 4410 bytes.
  pa_buffer_attr buffer;
  buffer.maxlength = static_cast<uint32_t>(-1);
  buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kServerBufferUs, &spec));
  buffer.prebuf = static_cast<uint32_t>(-1);
  buffer.minreq = static_cast<uint32_t>(-1);
  buffer.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  synthesis.stream = pa_simple_new(nullptr, "Zorvane", PA_STREAM_PLAYBACK, nullptr, "speech", &spec,
                                   nullptr, &buffer, &error);
  if (synthesis.stream == nullptr) {
    events_(VoiceEvent{utterance.id, EventKind::error, "audio-hardware"});
    return;
  }
  // The synchronous mode returns after the last callback, so synthesis can live on this stack. The
  // length counts the terminating zero.
  const espeak_ERROR synthesized =
      espeak_Synth(utterance.text.c_str(), utterance.text.size() + 1, 0, POS_CHARACTER, 0,
                   espeakCHARS_UTF8, nullptr, &synthesis);
  // A flush throws away sound not yet played; a drain waits until it has been heard, so the end
  // event does not come early.
  if (synthesis.cancelled()) {
    pa_simple_flush(synthesis.stream, &error);
  } else if (synthesis.error.empty() && synthesized == EE_OK) {
    pa_simple_drain(synthesis.stream, &error);
  }
  pa_simple_free(synthesis.stream);
  // Looked at again because a cancel may arrive during the drain, and a cancelled utterance sends
  // no further event.
  if (synthesis.cancelled()) return;
  if (!synthesis.error.empty() || synthesized != EE_OK) {
    events_(VoiceEvent{utterance.id, EventKind::error,
                       synthesis.error.empty() ? "synthesis-failed" : synthesis.error});
    return;
  }
  if (!synthesis.started) events_(VoiceEvent{utterance.id, EventKind::start, {}});
  events_(VoiceEvent{utterance.id, EventKind::end, {}});
}

}  // namespace zorvane::voices
