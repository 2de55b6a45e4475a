#pragma once
// The inbox folder: deck files dropped there by the user or another program are applied to the
// library through the library operations and deleted; a file that cannot be applied gets
// ".bad" appended to its name. Files come from outside, so only regular files are read, never
// through a symbolic link, without blocking on a pipe, and only up to a size cap.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zv_core/base/json.hpp"
#include "zv_core/vocab/library.hpp"

namespace zv_core::inbox {

// Tells the programs that write into the inbox which commands are understood.
inline constexpr std::string_view kFeaturesName = ".features";
inline constexpr std::string_view kFeaturesText = "add remove update move rename\n";
inline constexpr std::string_view kBadSuffix = ".bad";
// Far above any real deck file (50,000 cards of long texts stay well below it).
inline constexpr size_t kMaxFileBytes = 64 * 1024 * 1024;
inline constexpr size_t kDeckNameCap = 80;

struct InboxReport {
  std::string file;
  std::string deck;
  size_t added = 0;
  size_t skipped = 0;
  size_t removed = 0;
  // The file held more cards than one import takes; those after them were left out.
  bool cut = false;
};

// Whether the set of lower-cased fronts holds the front, lower-cased the same way.
bool has_front(const std::unordered_set<std::string>& fronts, std::string_view front);
// A deck name as deck files give it: a string trimmed and cut to 80 UTF-16 units, else empty.
std::string name_field(const Json* value);
// The id of the first deck named exactly so.
std::optional<std::string> deck_id_by_name(const std::vector<library::Deck>& decks,
                                           std::string_view name);

// Applied files that could be neither deleted nor renamed (a read-only folder), known by device,
// inode, size and modification time, so a later pass does not apply them again.
struct AppliedFiles {
  std::unordered_set<std::string> stuck;
};

// The cards of a deck file and the name of the deck they go to.
struct FileCards {
  // Clean cards without ids.
  std::vector<library::Card> cards;
  std::string deck_name;
  // Cards past the card limit, counted for the log line alone.
  size_t beyond_cap = 0;
  // The lower-cased fronts of the "remove" list.
  std::unordered_set<std::string> remove_fronts;
};

// A ".json" entry of the folder: the bytes that name it on disk and its name as text.
struct DeckFileName {
  std::string raw;
  std::string name;
};

// One deck file as read away from the library: the reason it cannot be applied, or its checked
// root with its cards read. The root keeps only the members the inbox reads, its lists of cards
// and its remove list left empty: they are read from the file's text one card at a time, so a
// file of a million cards never becomes a tree of them. No identity and no error: it vanished,
// or is known as stuck.
struct DeckFileRead {
  std::filesystem::path path;
  std::string name;
  std::string identity;
  std::optional<std::string> error;
  Json root;
  FileCards cards;
};

// An applied file waiting for the save that lets it be deleted.
struct AppliedFile {
  std::filesystem::path path;
  std::string name;
  std::string identity;
  InboxReport report;
};

// A pass of the running program: its files are read on a thread of their own, which touches no
// library, so the core keeps answering while a large drop is parsed; each read file is applied
// by a job, and the last job saves and deletes.
struct PassState {
  bool reading = false;
  // Another pass was asked for while this one read; it starts once this one is finished.
  bool again = false;
  std::vector<AppliedFile> applied;
};

// The ".json" entries in UTF-16 order of their names; nothing when the folder cannot be listed.
std::optional<std::vector<DeckFileName>> list_deck_files(const std::filesystem::path& folder);
// Reads, parses and checks one file, and reads its cards; any thread.
DeckFileRead read_deck_file(const std::filesystem::path& folder, const DeckFileName& file,
                            const std::unordered_set<std::string>& stuck);
// Applies one read file to the library, or sets a failed one aside as ".bad" (core thread).
void apply_file(DeckFileRead file, library::Library& library, const AppliedFiles& applied,
                std::vector<AppliedFile>& pass);
// Saves library.json and progress.json, then deletes the applied files; one report per file
// applied and removed. When the save fails every file stays for a later pass.
std::vector<InboxReport> finish_pass(std::vector<AppliedFile> pass, library::Library& library,
                                     AppliedFiles& applied);
// All of it at once. Applies every ".json" file of the folder in UTF-16 order of the names; one
// report per applied file. An applied file is deleted only once library.json and progress.json hold
// its changes on disk; when that save fails the file stays for the next pass. A folder that cannot
// be listed gives no reports.
std::vector<InboxReport> process_inbox(const std::filesystem::path& folder,
                                       library::Library& library, AppliedFiles& applied);
// "[inbox] N → 「deck」 新增 a，跳过 s，删除 r"
std::string report_line(const InboxReport& report);
void log_inbox_results(const std::vector<InboxReport>& reports);

// Creates the folder and writes ".features"; a failure is logged and answered false.
bool prepare_folder(const std::filesystem::path& folder);

}  // namespace zv_core::inbox
