/*
 * Decides from the settings and the state of the last card whether another may start, and which
 * parts of a card are spoken.
 */
#include "zv_core/speech/text_pacing.hpp"

namespace zv_core::speech_text {

bool may_show_next_card(const defaults::Settings& settings, int64_t now_ms, uint64_t flying,
                        bool speech_idle, const std::optional<SentCard>& last) {
  // A card sent at 10000 and not shown blocks up to 11499; from 11500 on, a lost report no longer
  // holds up the rest.
  const bool unconfirmed = last && now_ms - last->sent_ms < kUnconfirmedMs && !last->shown;
  if (settings.oneAtATime && (flying > 0 || unconfirmed)) return false;
  if (!(settings.waitForSpeech && settings.speakOnAppear)) return true;
  if (!speech_idle || unconfirmed) return false;
  return !(last && last->shown && !last->gone && last->parts_waiting);
}

std::vector<std::string> appear_parts(const defaults::Settings& settings, bool has_back,
                                      bool has_example) {
  std::vector<std::string> parts{"word"};
  if (settings.speakBack && has_back && settings.content != "front") parts.emplace_back("back");
  if (has_example && settings.speakExample && settings.showExample) parts.emplace_back("example");
  return parts;
}

}  // namespace zv_core::speech_text
