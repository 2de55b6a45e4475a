/*
 * Keeps one connection to the sound server and reads its streams, sources, sink cards and clients
 * into a ServerView. libpulse runs the callbacks on the mainloop's own thread with its lock held;
 * the calling thread takes the same lock through Locked and sleeps in pa_threaded_mainloop_wait
 * until a callback signals it. connect has to succeed before read_view can give a view, and later
 * changes arrive as bytes on the wake descriptor. Callbacks hold raw pointers to the PulseLink or
 * to a Reading on the stack, so neither may end while a callback can still run.
 */
#include "pulse.hpp"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <string_view>
#include <vector>

namespace zv_audio {

namespace {

// pa_threaded_mainloop_lock for one scope.
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::optional<int32_t> process_id(const pa_proplist* properties) {
  const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  int32_t pid = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), pid);
  // The whole text has to be a number that fits int32_t: "123" gives 123, while "123x", an empty
  // text or an overflowing number gives no pid.
  if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return pid;
}

std::string process_binary(const pa_proplist* properties) {
  const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_BINARY);
  return text == nullptr ? std::string() : std::string(text);
}

struct Client {
  std::optional<int32_t> pid;
  std::string binary;
};

// One read of the server: the lists still outstanding, and what they gave.
struct Reading {
  PulseLink* link = nullptr;
  int outstanding = 0;
  ServerView view;
  // Entry i is the client of view.playback[i], as record_clients is for view.record. Each pair
  // grows in one callback, and take_client_processes relies on the equal lengths.
  std::vector<uint32_t> playback_clients;
  std::vector<uint32_t> record_clients;
  std::map<uint32_t, Client> clients;
};

StreamInfo stream_info(int corked, uint32_t device, const pa_proplist* properties) {
  return {corked != 0, device, process_id(properties), process_binary(properties)};
}

// A stream belongs to its client's process; the stream's own properties are the fallback.
void take_client_processes(std::vector<StreamInfo>& streams, const std::vector<uint32_t>& owners,
                           const std::map<uint32_t, Client>& clients) {
  for (size_t i = 0; i < streams.size(); ++i) {
    const auto client = clients.find(owners[i]);
    // A client that names a binary but no pid changes nothing, so the stream keeps its own pair.
    if (client == clients.end() || !client->second.pid) continue;
    streams[i].pid = client->second.pid;
    if (!client->second.binary.empty()) streams[i].binary = client->second.binary;
  }
}

void list_done(Reading& reading, int eol) {
  // eol is 0 for an item, positive at the end of the list and negative on an error. Both non-zero
  // cases finish the list, so a failed one cannot keep read_view waiting.
  if (eol == 0) return;
  reading.outstanding -= 1;
  reading.link->signal_waiter();
}

void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
  auto& reading = *static_cast<Reading*>(data);
  if (info != nullptr) {
    reading.view.playback.push_back(stream_info(info->corked, info->sink, info->proplist));
    reading.playback_clients.push_back(info->client);
  }
  list_done(reading, eol);
}

void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* data) {
  auto& reading = *static_cast<Reading*>(data);
  if (info != nullptr) {
    reading.view.record.push_back(stream_info(info->corked, info->source, info->proplist));
    reading.record_clients.push_back(info->client);
  }
  list_done(reading, eol);
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto& reading = *static_cast<Reading*>(data);
  if (info != nullptr) {
    // PA_INVALID_INDEX has the same value as kNoIndex, so a source without a card needs no
    // translation.
    reading.view.sources.push_back({info->index, info->monitor_of_sink != PA_INVALID_INDEX,
                                    info->card, info->state == PA_SOURCE_RUNNING});
  }
  list_done(reading, eol);
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto& reading = *static_cast<Reading*>(data);
  if (info != nullptr && info->card != PA_INVALID_INDEX)
    reading.view.sink_cards.push_back(info->card);
  list_done(reading, eol);
}

void on_client(pa_context*, const pa_client_info* info, int eol, void* data) {
  auto& reading = *static_cast<Reading*>(data);
  if (info != nullptr) {
    reading.clients[info->index] = {process_id(info->proplist), process_binary(info->proplist)};
  }
  list_done(reading, eol);
}

void on_state(pa_context* context, void* data) {
  auto* link = static_cast<PulseLink*>(data);
  const pa_context_state_t state = pa_context_get_state(context);
  // A lost connection also wakes the owner, which may be sleeping without a timeout. The signal
  // goes out on every state change because connect waits for READY and read_view has to notice a
  // connection that ends midway.
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) link->wake();
  link->signal_waiter();
}

// What changed is ignored, since read_view fetches all the lists anew.
void on_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
  static_cast<PulseLink*>(data)->wake();
}

constexpr auto kWatched = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
    PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_CARD |
    PA_SUBSCRIPTION_MASK_CLIENT);

}  // namespace

PulseLink::PulseLink(int wake_fd) : wake_fd_(wake_fd), loop_(pa_threaded_mainloop_new()) {
  // A null loop_ marks the link as unusable: connect and read_view then return at once and the
  // destructor has nothing to release.
  if (loop_ != nullptr && pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

PulseLink::~PulseLink() {
  if (loop_ == nullptr) return;
  {
    // The context is dropped under the lock, but the lock must be released before the stop:
    // pa_threaded_mainloop_stop joins the mainloop thread, which needs the lock to finish, so
    // holding it would deadlock.
    Locked locked(loop_);
    drop_context();
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void PulseLink::wake() const {
  if (wake_fd_ < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake.
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &byte, 1);
}

void PulseLink::signal_waiter() {
  pa_threaded_mainloop_signal(loop_, 0);
}

bool PulseLink::ready() const {
  return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// Needs the lock held. The callbacks are cleared first because disconnecting changes the state to
// TERMINATED, which would otherwise run on_state and write a needless wake.
void PulseLink::drop_context() {
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

bool PulseLink::connect() {
  if (loop_ == nullptr) return false;
  Locked locked(loop_);
  if (ready()) return true;
  drop_context();
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "zv-audio");
  if (context_ == nullptr) return false;
  pa_context_set_state_callback(context_, on_state, this);
  // The flag keeps libpulse from starting a server just because this program looks for one.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    drop_context();
    return false;
  }
  // The state is checked before each wait, so a change that has already happened is not slept
  // through. The wait releases the lock while it sleeps, which lets on_state run, and holds it
  // again on return.
  while (true) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      drop_context();
      return false;
    }
    pa_threaded_mainloop_wait(loop_);
  }
  pa_context_set_subscribe_callback(context_, on_event, this);
  // The request goes out before connect returns, so it precedes the lists of the next read_view.
  // Dropping the reference does not cancel it.
  if (pa_operation* subscribed = pa_context_subscribe(context_, kWatched, nullptr, nullptr)) {
    pa_operation_unref(subscribed);
  }
  return true;
}

std::optional<ServerView> PulseLink::read_view() {
  if (loop_ == nullptr) return std::nullopt;
  Locked locked(loop_);
  if (!ready()) return std::nullopt;
  Reading reading;
  reading.link = this;
  pa_operation* operations[] = {
      pa_context_get_sink_input_info_list(context_, on_sink_input, &reading),
      pa_context_get_source_output_info_list(context_, on_source_output, &reading),
      pa_context_get_source_info_list(context_, on_source, &reading),
      pa_context_get_sink_info_list(context_, on_sink, &reading),
      pa_context_get_client_info_list(context_, on_client, &reading),
  };
  // Counting after the requests are issued is no race: the lock is held from before the first
  // request until the wait, so no callback can lower the count yet. A request that returned null
  // has no callback to wait for and is not counted.
  for (pa_operation* operation : operations) {
    if (operation != nullptr) reading.outstanding += 1;
  }
  // If the connection is lost, the count may stay above zero; on_state signals, and ready() then
  // ends the loop.
  while (reading.outstanding > 0 && ready())
    pa_threaded_mainloop_wait(loop_);
  for (pa_operation* operation : operations) {
    if (operation == nullptr) continue;
    // Cancelling keeps a late callback from writing to reading after this function has returned.
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
  if (!ready() || reading.outstanding > 0) return std::nullopt;
  // Joined only after all requested lists have ended, because streams can arrive before the
  // clients they refer to.
  take_client_processes(reading.view.playback, reading.playback_clients, reading.clients);
  take_client_processes(reading.view.record, reading.record_clients, reading.clients);
  return std::move(reading.view);
}

}  // namespace zv_audio
