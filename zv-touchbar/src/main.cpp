// zv-touchbar: started by the main program without arguments, it reads one command per line on
// standard input and writes one event per line on standard output; it keeps no files and no
// settings, writes nothing of its own to standard error, and ends when its input ends.

#include <errno.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "bus.hpp"
#include "card_text.hpp"
#include "controller.hpp"
#include "lane.hpp"
#include "lines.hpp"
#include "zv_core/base/js.hpp"

namespace zv_touchbar::main {

namespace {

constexpr const char* kUnsupportedReason =
    "system modal Touch Bar API is not available on this macOS version";

// Jobs for the main loop, run in the order they were posted, from any thread.
class MainQueue {
 public:
  // Keeps at most one idle source alive: scheduled_ is set with the first job, and later posts
  // just append until drain has emptied the queue. The lock covers the flag and the deque
  // together, so the reader thread and the main thread can both call this.
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (scheduled_) return;
    scheduled_ = true;
    // Idle sources normally run at a lower priority than redraws; the default priority keeps
    // commands from waiting behind drawing.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
  }

 private:
  static gboolean drain(gpointer self) {
    auto* queue = static_cast<MainQueue*>(self);
    // scheduled_ is cleared under the same lock that found the deque empty. A post at that moment
    // is therefore either taken by this loop or sees the flag cleared and adds a new source, so no
    // job is left behind.
    while (true) {
      std::function<void()> job;
      {
        std::lock_guard lock(queue->mutex_);
        if (queue->jobs_.empty()) {
          queue->scheduled_ = false;
          return G_SOURCE_REMOVE;
        }
        job = std::move(queue->jobs_.front());
        queue->jobs_.pop_front();
      }
      // The lock is released by now, so a job may itself call post; holding the mutex here would
      // deadlock, as it is not recursive.
      job();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
};

class MonotonicClock : public controller::Clock {
 public:
  double now() const override { return static_cast<double>(g_get_monotonic_time()) / 1e6; }
};

class MainLoopScheduler : public controller::Scheduler {
 public:
  void after(double seconds, std::function<void()> job) override {
    // Rounded up so a job does not run before its time: 0.0701 s becomes 71 ms, not 70. The delay
    // must not be negative, because the result is cast to an unsigned type.
    const auto ms = static_cast<guint>(std::ceil(seconds * 1000));
    // The source owns the heap copy of the job; GLib calls the deleter once run_once has returned
    // G_SOURCE_REMOVE.
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_once, new std::function<void()>(std::move(job)),
                       [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

 private:
  static gboolean run_once(gpointer job) {
    (*static_cast<std::function<void()>*>(job))();
    return G_SOURCE_REMOVE;
  }
};

class StdoutEvents : public controller::EventSink {
 public:
  void write(const controller::Event& event) override;
};

// Lives for the whole process: the reader thread may still post while the process exits.
MainQueue& main_queue() {
  static auto* queue = new MainQueue();
  return *queue;
}

// The main thread's slot: the quit jobs, signal handlers and the dispatch find the lane here.
std::shared_ptr<controller::Controller>& controller_slot() {
  static std::shared_ptr<controller::Controller> slot;
  return slot;
}

lane::PangoTypesetter* typesetter = nullptr;

// GTK's own warnings would reach the main program's log; only a fatal stop may.
GLogWriterOutput quiet_log_writer(GLogLevelFlags level, const GLogField* fields, gsize count,
                                  gpointer) {
  if ((level & G_LOG_LEVEL_ERROR) == 0) return G_LOG_WRITER_HANDLED;
  return g_log_writer_standard_streams(level, fields, count, nullptr);
}

[[noreturn]] void stop(const char* message) {
  std::fputs(message, stderr);
  std::fputs("\n", stderr);
  std::abort();
}

[[noreturn]] void exit_process(int status) {
  // _exit skips the stdio flush and the static destructors, so the flush is done by hand and
  // objects the reader thread may still use stay intact.
  std::fflush(stdout);
  ::_exit(status);
}

}  // namespace

// Text, line feed and flush happen under one lock, so lines from different threads cannot mix. The
// flush is needed because stdout is fully buffered when it is a pipe, and the event would be held
// back. Events without a line form are dropped.
void write_event(const controller::Event& event) {
  static std::recursive_mutex stdout_lock;
  const std::optional<std::string> line = event_line(event);
  if (!line) return;
  std::lock_guard lock(stdout_lock);
  std::fwrite(line->data(), 1, line->size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void StdoutEvents::write(const controller::Event& event) {
  write_event(event);
}

void send_ready_event() {
  write_event({{"event", std::string("ready")}});
}

void quit_on_stdin_end() {
  if (auto& controller = controller_slot()) controller->quit();
}

// GLib calls this from the main loop and not inside the real signal handler, so it may use the
// controller. Returning G_SOURCE_CONTINUE keeps it installed for a repeated signal.
gboolean on_quit_signal(gpointer) {
  quit_on_stdin_end();
  return G_SOURCE_CONTINUE;
}

// Runs on the main loop, one job per line. Lines that do not parse and unknown commands are
// ignored without an event.
void handle_command_line(const std::string& bytes) {
  const std::optional<Json> command = parse_command_line(bytes);
  if (!command) return;
  const std::shared_ptr<controller::Controller>& controller = controller_slot();
  if (!controller) return;
  const std::string cmd = string_member(*command, "cmd");
  if (cmd == "show") {
    static const Json kNone;
    const Json* main = zv_core::js::member(*command, "main");
    const Json* rest = zv_core::js::member(*command, "rest");
    controller::CardContent content;
    content.id = string_member(*command, "id");
    content.speed = read_speed(zv_core::js::member(*command, "speed"));
    content.reveal = read_reveal(zv_core::js::member(*command, "reveal"));
    const controller::ItemRef card = controller::lay_out_card(
        main ? *main : kNone, rest ? *rest : kNone, std::move(content), *typesetter);
    if (card) controller->show(card);
  } else if (cmd == "clear") {
    controller->clear_items();
    controller->dismiss_touch_bar();
  } else if (cmd == "resume") {
    const Json* id = zv_core::js::member(*command, "id");
    if (id == nullptr || !id->is_string()) return;
    // Walks a snapshot, so resuming a card cannot disturb the iteration. It does not stop at the
    // first match: other cards with the same id are resumed too, except one under the pointer.
    for (const controller::ItemRef& card : controller->snapshot_items()) {
      if (card->id == id->get_ref<const std::string&>() && !controller->is_hovered(card)) {
        controller->resume_item(card);
      }
    }
  } else if (cmd == "quit") {
    controller->quit();
  }
}

void read_stdin_lines() {
  std::string pending;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // End of input and a read error other than EINTR both leave the loop; the quit is posted
    // behind the lines already queued, so those commands still run first.
    if (count <= 0) break;
    pending.append(buffer, static_cast<size_t>(count));
    size_t start = 0;
    // With "ab\ncd\nef" pending, this posts "ab" and "cd", start ends at 6, and the erase keeps
    // "ef" for the next read. substr copies the line, so the job does not depend on pending.
    for (size_t feed = pending.find('\n'); feed != std::string::npos;
         feed = pending.find('\n', start)) {
      main_queue().post(
          [line = pending.substr(start, feed - start)] { handle_command_line(line); });
      start = feed + 1;
    }
    pending.erase(0, start);
  }
  // A last line without its line feed is dropped.
  main_queue().post(quit_on_stdin_end);
}

int main() {
  // Writes to a closed standard output fail quietly instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  g_log_set_writer_func(quiet_log_writer, nullptr, nullptr);
  // Has to come before gtk_init_check, which opens the display.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    write_event(
        {{"event", std::string("unsupported")}, {"reason", std::string(kUnsupportedReason)}});
    exit_process(2);
  }
  const bool debug = std::getenv("ZV_TOUCHBAR_DEBUG") != nullptr;

  // These objects are static because the controller refers to them through its ports, so they have
  // to outlive it. bar comes first, as fonts needs its scale.
  static lane::StripBar bar;
  static lane::PangoTypesetter fonts(bar.scale());
  typesetter = &fonts;
  static MonotonicClock clock;
  static MainLoopScheduler scheduler;
  static StdoutEvents events;
  static std::unique_ptr<bus::Glidemark> glidemark;
  controller::Ports ports{clock,
                          scheduler,
                          bar,
                          events,
                          [](bool holding) {
                            if (glidemark) glidemark->post_hold(holding);
                          },
                          [] { exit_process(0); }};
  auto controller = std::make_shared<controller::Controller>(std::move(ports), debug);
  bar.attach(controller);
  glidemark = std::make_unique<bus::Glidemark>(
      [weak = std::weak_ptr(controller)](std::string_view member,
                                         const std::optional<std::string>& object) {
        // The weak pointer keeps the bus callback from owning the controller; a notification after
        // its end is ignored.
        const auto owner = weak.lock();
        if (!owner) return;
        if (member == bus::kOperating) owner->operating_changed(object);
        if (member == bus::kPointer) owner->pointer_moved(object);
      });
  // Filled before the reader thread starts and the loop runs, so no command finds it empty.
  controller_slot() = std::move(controller);

  for (const int number : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(number, on_quit_signal, nullptr);
  try {
    std::thread(read_stdin_lines).detach();
  } catch (const std::system_error&) {
    stop("failed to spawn thread");
  }
  main_queue().post(send_ready_event);
  gtk_main();
  return 0;
}

}  // namespace zv_touchbar::main

int main() {
  return zv_touchbar::main::main();
}
