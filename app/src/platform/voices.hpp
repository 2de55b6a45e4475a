#pragma once
// The program's own voices: espeak-ng synthesises on a worker thread of this process and the
// samples are played through the sound server as they come, so the audio watcher sees our
// speech as ours. One utterance at a time, in order; a cancel stops the one speaking and drops
// the rest. Nothing runs while nothing is spoken.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvane::voices {

struct Voice {
  std::string name;
  std::string lang;  // a language tag as the pages pick by ("zh-CN", "en-US")
  std::string id;    // the synthesizer's own voice name
};

struct Utterance {
  uint64_t id = 0;
  std::string text;
  std::string voice;  // a Voice id
  double rate = 1;    // 1 is the voice's normal speed
  double volume = 1;  // 0 to 1
};

enum class EventKind { start, end, error };

struct VoiceEvent {
  uint64_t id = 0;
  EventKind kind = EventKind::end;
  std::string error;  // for errors: "synthesis-failed", "audio-hardware", "voice-unavailable"
};

// Called on the worker thread.
using EventSink = std::function<void(const VoiceEvent&)>;

// The language tag of a synthesizer language ("cmn" is "zh-CN", "en-us" is "en-US").
std::string language_tag(std::string_view language);

class VoiceEngine {
 public:
  explicit VoiceEngine(EventSink events);
  ~VoiceEngine();
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  // Starts the worker on first use and waits until the synthesizer is set up.
  const std::vector<Voice>& voices();
  void speak(Utterance utterance);
  // Stops the utterance being spoken; it and every queued one end without a further event.
  void cancel();

 private:
  void start();
  void run();
  bool set_up();
  void say(const Utterance& utterance);

  EventSink events_;
  std::once_flag started_;
  std::promise<void> ready_;
  std::shared_future<void> ready_future_ = ready_.get_future().share();
  std::vector<Voice> voices_;
  int sample_rate_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Utterance> queue_;
  std::atomic<uint64_t> cancel_generation_ = 0;
  bool stopping_ = false;
  std::thread worker_;

  friend struct Synthesis;
};

}  // namespace zorvane::voices
