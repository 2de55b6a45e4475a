#pragma once
// The desktop's notices as they arrive: logind's lock, unlock and sleep signals on the system
// bus, the screen saver's on the session bus, and GDK's change of monitors. What each one means
// for the program is decided by the caller.

#include <functional>
#include <memory>
#include <string_view>

namespace zorvane::shell {

struct NoticeCallbacks {
  // A subscribed D-Bus signal with its boolean argument (false when it has none).
  std::function<void(std::string_view interface, std::string_view member, bool flag)> bus_signal;
  std::function<void()> screens_changed;
};

// Subscribes on construction and unsubscribes on destruction; main thread only. A bus that
// cannot be reached is logged once, since lock and sleep notices would never arrive.
class SystemNoticeWatch {
 public:
  explicit SystemNoticeWatch(NoticeCallbacks callbacks);
  ~SystemNoticeWatch();
  SystemNoticeWatch(const SystemNoticeWatch&) = delete;
  SystemNoticeWatch& operator=(const SystemNoticeWatch&) = delete;

 private:
  struct Subscriptions;
  std::unique_ptr<Subscriptions> subscriptions_;
};

}  // namespace zorvane::shell
