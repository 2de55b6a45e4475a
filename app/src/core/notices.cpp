#include "core/notices.hpp"

#include <utility>

#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "zv_core/vocab/json_decks.hpp"

namespace zorvane::core {

namespace {

void tell(CoreState& state, std::string text) {
  state.notices.push_back(std::move(text));
  schedule_tray_refresh(state);
  schedule_state_push(state);
}

}  // namespace

std::string set_aside_text(const zv_core::store::SetAsideFile& file) {
  return "⚠ " + file.name + " 读不了，原文件已留在数据文件夹里，改名为 " + file.kept_as;
}

std::string deck_cut_text(std::string_view file_name) {
  return "⚠ 收件箱里的 " + std::string(file_name) + " 超过 " +
         std::to_string(zv_core::json_decks::kMaxCardsPerImport) + " 条，多出的部分没有导入";
}

void tell_set_aside_files(CoreState& state) {
  for (const zv_core::store::SetAsideFile& file : zv_core::store::take_set_aside_files())
    tell(state, set_aside_text(file));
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
