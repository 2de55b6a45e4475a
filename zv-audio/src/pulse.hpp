#pragma once
// The connection to the sound server (PulseAudio, or PipeWire's server of the same protocol).
// Its own thread receives the server's change notices and only writes a byte to the wake pipe;
// the main loop reads the server's state when it wakes.

#include <optional>

#include "activity.hpp"

struct pa_context;
struct pa_threaded_mainloop;

namespace zv_audio {

class PulseLink {
 public:
  explicit PulseLink(int wake_fd);
  ~PulseLink();
  PulseLink(const PulseLink&) = delete;
  PulseLink& operator=(const PulseLink&) = delete;

  // Connects and subscribes when not connected (never starting a server); true while a server
  // answers.
  bool connect();
  // The streams, sources and sinks now; nothing when the connection broke meanwhile.
  std::optional<ServerView> read_view();

  // Called on the server thread.
  void wake() const;
  void signal_waiter();

 private:
  void drop_context();
  bool ready() const;

  int wake_fd_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace zv_audio
