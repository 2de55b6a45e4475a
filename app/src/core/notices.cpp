#include "core/notices.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "core/refreshes.hpp"
#include "core/saves.hpp"
#include "core/state.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/vocab/json_decks.hpp"

namespace zorvane::core {

namespace {

constexpr const char* kDismissedName = "notices.json";

// A notice already shown is not shown twice: a file the load set aside is on disk too.
void tell(CoreState& state, std::string text) {
  if (std::find(state.notices.begin(), state.notices.end(), text) != state.notices.end()) return;
  state.notices.push_back(std::move(text));
  schedule_tray_refresh(state);
  schedule_state_push(state);
}

// What the user meets once each data file is set aside: the program goes on as if it had never
// been written.
struct SetAsideOutcome {
  std::string_view file;
  std::string_view now;
};
constexpr std::array<SetAsideOutcome, 4> kSetAsideOutcomes = {{
    {"settings.json", "设置已恢复成默认"},
    {"library.json", "里面的词库和卡片都没有载入"},
    {"progress.json", "学习进度（出现次数、已眼熟）从头算起"},
    {"books.json", "书架上原来的书都没有列出"},
}};

}  // namespace

std::string path_text(const std::filesystem::path& path, std::string_view home) {
  std::string whole = zv_core::text::sanitize_utf8(path.native());
  while (home.size() > 1 && home.back() == '/')
    home.remove_suffix(1);
  if (home.size() > 1 && whole.starts_with(home) && whole.size() > home.size() &&
      whole[home.size()] == '/')
    whole.replace(0, home.size(), "~");
  return whole;
}

std::string set_aside_text(const zv_core::store::SetAsideFile& file, std::string_view kept_at) {
  if (file.newer)
    return "⚠ " + file.name + " 是更新版本的 Zorvane 写的，原样另存了一份 " + std::string(kept_at) +
           "，这里只按读得懂的部分使用";
  std::string text = "⚠ " + file.name + " 读不了";
  for (const SetAsideOutcome& outcome : kSetAsideOutcomes) {
    if (outcome.file == file.name) text += "，" + std::string(outcome.now);
  }
  return text + "。原文件保留为 " + std::string(kept_at);
}

std::string deck_cut_text(std::string_view file_name) {
  return "⚠ 收件箱里的 " + std::string(file_name) + " 超过 " +
         std::to_string(zv_core::json_decks::kMaxCardsPerImport) + " 条，多出的部分没有导入";
}

// The time the user last dismissed the notices; 0, so every file set aside is told, where it was
// never kept or cannot be read.
int64_t notices_dismissed_at(const CoreState& state) {
  const zv_core::store::ReadResult file =
      zv_core::store::read_whole_file(state.data_folder / kDismissedName);
  if (!file.bytes) return 0;
  std::string repaired;
  const auto parsed = zv_core::json::parse_json(file.bytes->valid_text(repaired));
  if (!parsed || !parsed->is_object()) return 0;
  return static_cast<int64_t>(
      zv_core::js::is_finite_number(zv_core::js::member(*parsed, "dismissedAt")).value_or(0));
}

// This start's own first, in the order the loads set them aside, then those of earlier starts.
void tell_set_aside_files(CoreState& state) {
  const char* home = std::getenv("HOME");
  const auto tell_file = [&](const zv_core::store::SetAsideFile& file) {
    tell(state,
         set_aside_text(file, path_text(state.data_folder / file.kept_as, home ? home : "")));
  };
  for (const zv_core::store::SetAsideFile& file : zv_core::store::take_set_aside_files())
    tell_file(file);
  for (const zv_core::store::SetAsideFile& file :
       zv_core::store::set_aside_files_in(state.data_folder, notices_dismissed_at(state)))
    tell_file(file);
}

void tell_deck_cut(CoreState& state, std::string_view file_name) {
  tell(state, deck_cut_text(file_name));
}

void dismiss_notices(CoreState& state) {
  if (state.notices.empty()) return;
  state.notices.clear();
  // The clock the names of set-aside files carry, not the core's, so the two compare.
  if (may_write_folder(state)) {
    zv_core::Json record = zv_core::Json::object();
    record["dismissedAt"] = zv_core::json::int_value(zv_core::js::now_ms());
    if (auto saved = zv_core::store::save_file(state.data_folder / kDismissedName,
                                               zv_core::json::to_compact(record));
        !saved)
      zv_core::log::line("[store] 保存 " + std::string(kDismissedName) + " 失败：" +
                         saved.error().message);
  }
  schedule_tray_refresh(state);
  schedule_state_push(state);
}

}  // namespace zorvane::core
