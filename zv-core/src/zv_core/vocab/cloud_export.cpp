/*
 * Keeps a JSON copy of the library in a folder of the user's iCloud Drive and rewrites it only
 * when its bytes change. Opening finds the folder, takes in the copy already there and exports
 * once; later changes go through schedule_copy, whose deadline the caller's timer tests with
 * copy_due before calling export_library. The CloudExport value carries all the state between
 * these calls. Every export clears the deadline, so a failed write waits for the next scheduled
 * change, or the next start, to be tried again.
 */
#include "zv_core/vocab/cloud_export.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/base/text.hpp"

namespace zv_core::cloud_export {
namespace {

namespace fs = std::filesystem;

constexpr char kCopyFile[] = "library.json";

bool is_set(const char* value) {
  return value != nullptr && value[0] != '\0';
}

std::optional<fs::path> user_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no fixed limit, so a size of 16384 bytes stands in.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry still gives a return value of 0, with found left null, so both are
  // tested. The strings of the entry live in buffer, which is why the folder is copied into a path
  // before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || !is_set(found->pw_dir)) {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

std::optional<std::string> read_copy(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A copy that cannot be opened counts as none, which makes the first export write the file.
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text::sanitize_utf8(bytes);
}

Json deck_copy_json(const library::Library& library, const library::Deck& deck) {
  Json cards = Json::array();
  cards.get_ref<Json::array_t&>().reserve(deck.cards.size());
  for (const library::Card& card : deck.cards)
    cards.push_back(library::card_json(card));
  Json object = Json::object();
  // The export compares whole documents byte by byte, so changing these keys or their order causes
  // one rewrite for every existing copy.
  object["id"] = deck.id;
  object["name"] = deck.name;
  object["lang"] = library::deck_speech_lang(library, deck);
  object["cards"] = std::move(cards);
  return object;
}

}  // namespace

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); is_set(home)) return fs::path(home);
  return user_database_home();
}

std::optional<fs::path> copy_folder(const fs::path& home) {
  const fs::path drive = home / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
  struct stat status {};
  if (::stat(drive.c_str(), &status) != 0) return std::nullopt;
  // Only the drive folder was tested; this folder inside it may not exist yet.
  return drive / "Zorvane";
}

std::optional<CloudExport> open_cloud_export(const library::Library& library) {
  if (is_set(std::getenv("ZV_USER_DATA"))) return std::nullopt;
  const std::optional<fs::path> home = home_folder();
  if (!home) return std::nullopt;
  std::optional<fs::path> folder = copy_folder(*home);
  if (!folder) return std::nullopt;
  CloudExport copy;
  copy.last_written = read_copy(*folder / kCopyFile);
  // Moved only after the read above, which still needs the path.
  copy.folder = std::move(folder);
  copy.scheduling = true;
  export_library(copy, library);
  return copy;
}

Json copy_json(const library::Library& library) {
  Json decks = Json::array();
  for (const library::Deck& deck : library.decks)
    decks.push_back(deck_copy_json(library, deck));
  Json document = Json::object();
  document["app"] = "zorvane";
  document["version"] = 1;
  document["decks"] = std::move(decks);
  return document;
}

void export_library(CloudExport& copy, const library::Library& library) {
  // Cleared before any return, so an unchanged or failed export does not leave a deadline that is
  // due over and over.
  copy.deadline.reset();
  if (!copy.folder) return;
  std::string bytes = json::to_compact(copy_json(library));
  if (copy.last_written && *copy.last_written == bytes) return;
  if (const Result<void> saved = store::save_file(*copy.folder / kCopyFile, bytes); !saved) {
    log::line("[cloud] 写 iCloud 云盘里的词库失败：" + saved.error().message);
    return;
  }
  // Set only after a successful save; after a failure the old bytes still differ, so the next
  // export writes again.
  copy.last_written = std::move(bytes);
}

std::optional<store::Millis> schedule_copy(CloudExport& copy, store::Instant now) {
  // A pending deadline stays put, so steady changes cannot postpone the copy: with changes at 0 s
  // and 2 s and the usual delay, both are written at 3 s.
  if (!copy.deadline && copy.scheduling) copy.deadline = now + copy.delay;
  if (!copy.deadline) return std::nullopt;
  if (*copy.deadline <= now) return store::Millis{0};
  // Rounded up: a timer that fired a fraction early would find the copy not yet due and drop it.
  return std::chrono::ceil<store::Millis>(*copy.deadline - now);
}

bool copy_due(const CloudExport& copy, store::Instant now) {
  return copy.deadline && *copy.deadline <= now;
}

void finish_at_quit(CloudExport& copy, const library::Library& library) {
  // Cleared first so that a library change arriving during quit sets no new deadline. The pending
  // copy is then written even if its time has not come.
  copy.scheduling = false;
  if (copy.deadline) export_library(copy, library);
}

}  // namespace zv_core::cloud_export
