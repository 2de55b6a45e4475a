#pragma once
// The other application that operates a pointer on the bar talks to the helper with signals on
// the session bus: interface "local.glidemark", members "operating" and "pointer" (observed)
// and "hold" (emitted by the helper), each with its object as one string argument, or none.
// Without a session bus the lane runs with operating off and no hover.

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv_touchbar::bus {

inline constexpr const char* kInterface = "local.glidemark";
inline constexpr const char* kPath = "/local/glidemark";
inline constexpr const char* kOperating = "operating";
inline constexpr const char* kPointer = "pointer";
inline constexpr const char* kHold = "hold";

using Listener =
    std::function<void(std::string_view member, const std::optional<std::string>& object)>;

class Glidemark {
 public:
  explicit Glidemark(Listener listener);
  ~Glidemark();
  Glidemark(const Glidemark&) = delete;
  Glidemark& operator=(const Glidemark&) = delete;

  void post_hold(bool holding);

 private:
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* member, GVariant* parameters,
                        gpointer self);

  Listener listener_;
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
};

}  // namespace zv_touchbar::bus
