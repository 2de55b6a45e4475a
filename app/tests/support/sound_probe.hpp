#pragma once
// Listens on a monitor source of the sound server and notes when sound louder than the speech
// page's keep-awake noise (about -66 dB) arrives, and when.

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

class SoundProbe {
 public:
  // About -36 dB: far above the noise, far below speech.
  static constexpr int kLoud = 500;

  explicit SoundProbe(const std::string& source) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    pa_buffer_attr buffer{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                          static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                          static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec))};
    int error = 0;
    stream_ = pa_simple_new(nullptr, "zv-test-probe", PA_STREAM_RECORD, source.c_str(), "probe",
                            &spec, nullptr, &buffer, &error);
    if (stream_ == nullptr) return;
    thread_ = std::thread([this] { listen(); });
  }
  ~SoundProbe() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
  }
  SoundProbe(const SoundProbe&) = delete;
  SoundProbe& operator=(const SoundProbe&) = delete;

  bool ok() const { return stream_ != nullptr; }
  // Forgets what was heard so far.
  void reset() { heard_at_ = 0; }
  bool heard() const { return heard_at_.load() != 0; }
  // Steady-clock nanoseconds of the first loud frame since the last reset, or 0.
  int64_t heard_at() const { return heard_at_.load(); }
  // Waits until a loud frame has come since the last reset, at most the limit.
  bool wait_heard(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return heard_changed_.wait_for(lock, limit, [this] { return heard(); });
  }

 private:
  void listen() {
    std::vector<int16_t> chunk(160);
    while (!stopping_) {
      int error = 0;
      if (pa_simple_read(stream_, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) return;
      for (const int16_t sample : chunk) {
        if (std::abs(static_cast<int>(sample)) < kLoud) continue;
        int64_t none = 0;
        const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (heard_at_.compare_exchange_strong(none, now)) {
          std::lock_guard lock(mutex_);
          heard_changed_.notify_all();
        }
        break;
      }
    }
  }

  pa_simple* stream_ = nullptr;
  std::atomic<bool> stopping_ = false;
  std::atomic<int64_t> heard_at_ = 0;
  std::mutex mutex_;
  std::condition_variable heard_changed_;
  std::thread thread_;
};

}  // namespace zorvane::testing
