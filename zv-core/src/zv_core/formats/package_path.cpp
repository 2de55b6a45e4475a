/*
 * Resolves references between package parts purely as text, without touching the file system. A
 * reference loses its fragment, has its escapes decoded, is joined to the base folder and
 * normalised, and finally loses any leading climbs above the root. part_folder gives the folder of
 * a part in the form resolve_path takes as its base, "." meaning the root.
 */
#include "zv_core/formats/package_path.hpp"

#include <algorithm>
#include <vector>

#include "zv_core/base/text.hpp"
#include "zv_core/formats/escapes.hpp"

namespace zv_core::formats {
namespace {

// The path part with its escapes decoded, or nothing when an escape is not part of valid UTF-8.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '%') {
      out += text[at++];
      continue;
    }
    const auto lead = percent_byte(text, at);
    if (!lead) return std::nullopt;
    at += 3;
    // The lead byte's high bits tell how many escapes must follow: in "%E4%BD%A0", 0xE4 & 0xF0 is
    // 0xE0, so two more.
    size_t need = 0;
    if (*lead >= 0x80) {
      if ((*lead & 0xE0) == 0xC0) {
        need = 1;
      } else if ((*lead & 0xF0) == 0xE0) {
        need = 2;
      } else if ((*lead & 0xF8) == 0xF0) {
        need = 3;
      } else {
        return std::nullopt;
      }
    }
    std::string sequence(1, static_cast<char>(*lead));
    for (size_t i = 0; i < need; ++i) {
      const auto next = percent_byte(text, at);
      if (!next || (*next & 0xC0) != 0x80) return std::nullopt;
      sequence += static_cast<char>(*next);
      at += 3;
    }
    // Byte pairs such as C0 AF pass the bit tests above yet are not valid UTF-8.
    if (!text::is_valid_utf8(sequence)) return std::nullopt;
    out += sequence;
  }
  return out;
}

}  // namespace

PathRef resolve_path(std::string_view reference, std::string_view base_folder) {
  const size_t hash = reference.find('#');
  const std::string_view path_part = reference.substr(0, hash);
  PathRef result;
  if (hash != std::string_view::npos) {
    const std::string_view rest = reference.substr(hash + 1);
    // The fragment ends at a second '#', so "a#b#c" gives "b", and its escapes stay undecoded.
    result.fragment = std::string(rest.substr(0, rest.find('#')));
  }
  // Decoding is all or nothing: one bad escape, as in "100%.html", keeps the whole path as
  // written.
  const std::string decoded = percent_decode(path_part).value_or(std::string(path_part));
  std::string joined = join_path(base_folder == "." ? std::string_view() : base_folder, decoded);
  size_t strip = 0;
  // Normalising leaves ".." only at the front: "../../a.css" from "OPS" becomes "../a.css", then
  // "a.css".
  while (joined.compare(strip, 3, "../") == 0)
    strip += 3;
  result.path = joined.substr(strip);
  return result;
}

std::string join_path(std::string_view base, std::string_view path) {
  std::string joined(base);
  if (!base.empty() && !path.empty()) joined += '/';
  joined += path;
  return joined.empty() ? "." : normalize_path(joined);
}

std::string normalize_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  const bool trailing = !path.empty() && path.back() == '/';
  std::vector<std::string_view> kept;
  size_t at = 0;
  // The last segment ends at path.size(), which sets at one past it and stops the loop.
  while (at <= path.size()) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, slash - at);
    at = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." cancels a kept name but not another "..": "a/../../b" gives "../b", while "/../a"
      // gives "/a".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(segment);
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // With no segments left, "/.." gives "/", "a/../" gives "./" and "a/.." gives ".".
  if (out.empty()) return absolute ? "/" : trailing ? "./" : ".";
  if (trailing) out += '/';
  if (absolute) out.insert(0, 1, '/');
  return out;
}

std::string part_folder(std::string_view path) {
  size_t slash = std::string_view::npos;
  // Only a slash with a name after it counts, so "a/b/" has the folder "a".
  for (size_t i = 0; i + 1 < path.size(); ++i)
    if (path[i] == '/' && path[i + 1] != '/') slash = i;
  if (slash == std::string_view::npos) return !path.empty() && path.front() == '/' ? "/" : ".";
  const std::string_view before = path.substr(0, slash);
  // For "/a" nothing but slashes precedes the name, so the slash is kept and the result is "/",
  // not empty.
  if (before.find_first_not_of('/') == std::string_view::npos)
    return std::string(path.substr(0, slash + 1));
  return std::string(before);
}

}  // namespace zv_core::formats
