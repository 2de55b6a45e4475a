// The pages' messages to the core: the channel on the input's first line ("overlay:hover-start",
// "card:sized", "overlay:book-held", "speech:done", "zv:updateSettings", ...) and its arguments as
// the JSON text the bridge hands over after it, routed as the core loop routes a page's request.
// The manager's methods that reach outside the core (dialogs, files shown or opened, a restart, the
// network) are left out. Any crash or sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <future>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core_world.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/text.hpp"

namespace {

const std::set<std::string_view> kOutsideTheCore = {
    "zv:restart",    "zv:openDataDir",      "zv:revealFile",       "zv:exportDeck",
    "zv:importBook", "zv:importBookFolder", "zv:openLookupPlayer", "zv:lookupExplain"};

std::string label_for(std::string_view channel) {
  if (channel.starts_with("overlay:")) return "overlay-0";
  if (channel.starts_with("card:")) return "card";
  if (channel.starts_with("speech:")) return "speech";
  return "manager";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zv_fuzz::CoreWorld world;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t end = bytes.find('\n');
  const std::string channel(bytes.substr(0, end));
  if (end == std::string_view::npos || kOutsideTheCore.contains(channel)) return 0;
  auto parsed = zv_core::json::parse_json(zv_core::text::sanitize_utf8(bytes.substr(end + 1)));
  if (!parsed || !parsed->is_array()) return 0;
  std::vector<zv_core::Json> args(parsed->begin(), parsed->end());

  world.reset_library();
  auto [slot, answer] = zorvane::ipc::make_reply_future();
  zorvane::conductor::route_page_request(
      *world.state,
      zorvane::ipc::PageRequest{std::move(slot), label_for(channel), channel, std::move(args)});
  world.drain();
  world.desktop.emitted.clear();
  return 0;
}
