/*
 * Sorts audio records into the names of applications that count and those on the ignore list.
 * apps_of leads the way: it leaves out the program's own processes and, depending on the options,
 * the speech service, then derives a name from the record's paths and puts it in one of the two
 * lists. Each list holds a name once, in the order first seen. clip_value_text stands apart from
 * that path and shortens a JSON value to a character limit.
 */
#include "zv_core/speech/audio_filter.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "zv_core/base/js.hpp"
#include "zv_core/base/text.hpp"

namespace zv_core::audio_filter {

namespace {

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t code_point = text::next_code_point(text, pos);
    if (text::is_space(code_point)) {
      // Blanks are only noted here and written when the next visible character comes, so leading
      // and trailing ones vanish and a run becomes one space: "  a \n b " gives "a b".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.append(text, start, pos - start);
  }
  return out;
}

constexpr std::string_view kSpeechServiceBase = "corespeechd";
constexpr std::string_view kSpeechServiceName = "听写 / Siri";

// The pieces between separators, empty ones included.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  // The pieces point into text, which must outlive them. "a//b" gives "a", "" and "b", and an
  // empty text gives one empty piece.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t found = text.find(separator, start);
    // For the last piece found is npos, and substr cuts the oversized count to what is left.
    pieces.push_back(text.substr(start, found - start));
    if (found == std::string_view::npos) return pieces;
    start = found + 1;
  }
}

}  // namespace

std::optional<int64_t> whole_number(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const std::optional<double> number = js::is_finite_number(value);
  // The bound lies under 2^53 (about 9.007e15), up to which a double holds each whole number
  // exactly, so the cast loses nothing. 3.0 passes, 3.5 does not.
  if (!number || std::trunc(*number) != *number || std::fabs(*number) > 9.0e15) return std::nullopt;
  return static_cast<int64_t>(*number);
}

namespace {

bool is_own(const Json& record, const std::set<int64_t>& own_pids) {
  for (const char* key : {"pid", "owner"}) {
    const std::optional<int64_t> pid = whole_number(js::member(record, key));
    // One match is enough, so a process with a foreign pid still counts as our own when its owner
    // is ours.
    if (pid && own_pids.contains(*pid)) return true;
  }
  return false;
}

bool is_truthy_field(const Json& record, std::string_view key) {
  const Json* value = js::member(record, key);
  return value != nullptr && js::is_truthy(*value);
}

std::string field_text(const Json& record, std::string_view key) {
  return value_text(js::member(record, key));
}

// A helper process inside a bundle counts as its application, a service working for a browser
// as the browser (through ownerPath), a command-line tool under its own name.
std::string app_name(const Json& record) {
  const std::string path = field_text(record, "path");
  const std::string owner_path = field_text(record, "ownerPath");
  // Bundles are tried before bare file names, and the process before its owner. A path
  // "/usr/libexec/helper" with an ownerPath inside "/Applications/Web.app" therefore gives "Web",
  // not "helper".
  std::string name = outer_app(path);
  if (name.empty()) name = outer_app(owner_path);
  if (name.empty()) name = base_name(path);
  if (name.empty()) name = base_name(owner_path);
  // The rename happens before apps_of compares names, so an ignore list must hold the shown name
  // to match the service.
  if (name == kSpeechServiceBase) return std::string(kSpeechServiceName);
  return name;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void add_once(std::vector<std::string>& names, std::string name) {
  if (!contains(names, name)) names.push_back(std::move(name));
}

}  // namespace

AppNames apps_of(const Json& records, const FilterOptions& options, bool skip_system) {
  AppNames names;
  if (!records.is_array()) return names;
  const std::vector<std::string> ignore = ignored_apps(options.ignore);
  for (const Json& record : records) {
    if (!record.is_object()) continue;
    if (is_own(record, options.own_pids)) continue;
    const bool service = is_speech_service(record);
    if (service && skip_system) continue;
    // Unlike skip_system, this leaves out the speech service only for a duplex record soon after
    // playback; its other records still count.
    if (service && options.playback_recently && is_truthy_field(record, "duplex")) continue;
    std::string name = app_name(record);
    if (name.empty()) continue;
    // The comparison is exact, case included, and sends the name to just one of the two lists.
    std::vector<std::string>& list = contains(ignore, name) ? names.ignored : names.counted;
    add_once(list, std::move(name));
  }
  return names;
}

std::vector<std::string> ignored_apps(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view line : split_at(text, '\n')) {
    const std::string_view name = text::trim(line);
    if (!name.empty()) add_once(names, std::string(name));
  }
  return names;
}

bool is_speech_service(const Json& record) {
  return base_name(field_text(record, "path")) == kSpeechServiceBase;
}

std::string outer_app(std::string_view path) {
  constexpr std::string_view kSuffix = ".app";
  // Segments are read from the left, so the outermost bundle wins:
  // "/Applications/A.app/Contents/B.app/b" gives "A".
  for (std::string_view segment : split_at(path, '/')) {
    if (segment.ends_with(kSuffix)) {
      return std::string(segment.substr(0, segment.size() - kSuffix.size()));
    }
  }
  return {};
}

std::string base_name(std::string_view path) {
  const std::vector<std::string_view> segments = split_at(path, '/');
  // Searching from the end past empty pieces ignores a slash at the end: "/usr/bin/say/" gives
  // "say", and "/" gives an empty name.
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (!it->empty()) return std::string(*it);
  }
  return {};
}

std::string value_text(const Json* value) {
  // A falsy value such as null or false becomes an empty text, not the word for it.
  if (value == nullptr || !js::is_truthy(*value)) return {};
  return js::json_value_text(*value);
}

std::string clip_value_text(const Json* value, size_t n) {
  std::string text = collapse_white_space(value_text(value));
  if (text::char_count(text) <= n) return text;
  // The ellipsis takes one of the n characters: with n 5, "abcdefg" becomes "abcd…". The test for
  // 0 keeps the unsigned n - 1 from wrapping round to a huge count.
  std::string clipped(text::cut_chars(text, n == 0 ? 0 : n - 1));
  clipped.append("…");
  return clipped;
}

}  // namespace zv_core::audio_filter
