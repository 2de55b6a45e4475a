#include "platform/input_watch.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/main_queue.hpp"
#include "platform/shell.hpp"

// Last: Xlib's macros (None, True, Status...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/sync.h>

namespace zorvane::shell {

namespace {

class InputAlarm {
 public:
  // One for the process, made on the main thread at the first wish, kept as long as GDK's
  // display, whose event filter points at it.
  static InputAlarm& on_main_thread() {
    static InputAlarm* alarm = new InputAlarm();
    return *alarm;
  }

  // The idle counter falls back to zero at any input: the alarm goes off once it reads no more
  // than the spell seen, less a millisecond. A comparison (not a transition) also goes off at
  // once when the input came before the alarm was set, and a zero step makes it fire once.
  bool await(double idle_seconds, std::function<void()> on_input) {
    if (!counter_) return false;
    const double seen_ms = std::isfinite(idle_seconds) ? std::floor(idle_seconds * 1000) : 0;
    const int64_t below = std::max<int64_t>(static_cast<int64_t>(std::min(seen_ms, 1e15)) - 1, 0);
    XSyncAlarmAttributes attributes{};
    attributes.trigger.counter = counter_;
    attributes.trigger.value_type = XSyncAbsolute;
    XSyncIntsToValue(&attributes.trigger.wait_value, static_cast<unsigned>(below & 0xffffffff),
                     static_cast<int>(below >> 32));
    attributes.trigger.test_type = XSyncNegativeComparison;
    XSyncIntToValue(&attributes.delta, 0);
    attributes.events = True;
    constexpr unsigned long kMask = XSyncCACounter | XSyncCAValueType | XSyncCAValue |
                                    XSyncCATestType | XSyncCADelta | XSyncCAEvents;
    on_input_ = std::move(on_input);
    if (alarm_ != 0)
      XSyncChangeAlarm(display_, alarm_, kMask, &attributes);
    else
      alarm_ = XSyncCreateAlarm(display_, kMask, &attributes);
    XFlush(display_);
    return alarm_ != 0;
  }

 private:
  InputAlarm() {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(gdk_display)) return;
    display_ = GDK_DISPLAY_XDISPLAY(gdk_display);
    int error_base = 0, major = 0, minor = 0;
    if (!XSyncQueryExtension(display_, &event_base_, &error_base) ||
        !XSyncInitialize(display_, &major, &minor))
      return;
    int count = 0;
    XSyncSystemCounter* counters = XSyncListSystemCounters(display_, &count);
    for (int i = 0; i < count; ++i)
      if (std::strcmp(counters[i].name, "IDLETIME") == 0) counter_ = counters[i].counter;
    if (counters) XSyncFreeSystemCounterList(counters);
    if (counter_) gdk_window_add_filter(nullptr, &InputAlarm::on_event, this);
  }

  static GdkFilterReturn on_event(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<InputAlarm*>(data);
    const XEvent* event = static_cast<XEvent*>(raw);
    if (event->type != self->event_base_ + XSyncAlarmNotify) return GDK_FILTER_CONTINUE;
    const auto* notify = reinterpret_cast<const XSyncAlarmNotifyEvent*>(event);
    if (notify->alarm != self->alarm_) return GDK_FILTER_CONTINUE;
    // Taken first: the wish may be renewed from inside it.
    if (const std::function<void()> handler = std::exchange(self->on_input_, nullptr)) handler();
    return GDK_FILTER_REMOVE;
  }

  Display* display_ = nullptr;
  int event_base_ = 0;
  XSyncCounter counter_ = 0;
  XSyncAlarm alarm_ = 0;
  std::function<void()> on_input_;
};

}  // namespace

std::function<bool(double, std::function<void()>)> x_input_watch(std::shared_ptr<App> app) {
  return [app](double idle_seconds, std::function<void()> on_input) {
    return mac::run_on_main_thread(app->queue(),
                                   [&] {
                                     return InputAlarm::on_main_thread().await(idle_seconds,
                                                                               std::move(on_input));
                                   })
        .value_or(false);
  };
}

}  // namespace zorvane::shell
