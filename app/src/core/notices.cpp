#include "core/notices.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/vocab/json_decks.hpp"

namespace zorvane::core {

namespace {

void tell(CoreState& state, std::string text) {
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

void tell_set_aside_files(CoreState& state) {
  const char* home = std::getenv("HOME");
  for (const zv_core::store::SetAsideFile& file : zv_core::store::take_set_aside_files())
    tell(state,
         set_aside_text(file, path_text(state.data_folder / file.kept_as, home ? home : "")));
}

void tell_deck_cut(CoreState& state, std::string_view file_name) {
  tell(state, deck_cut_text(file_name));
}

void dismiss_notices(CoreState& state) {
  if (state.notices.empty()) return;
  state.notices.clear();
  schedule_tray_refresh(state);
  schedule_state_push(state);
}

}  // namespace zorvane::core
