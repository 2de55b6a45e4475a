/*
 * Turns reports that a card or one of its parts came into view into progress counts, a delayed
 * save, speech and the pacing of what comes next. record_card_shown handles the appearance and
 * passes "cue" to on_card_part_shown itself; further parts reach on_card_part_shown directly, and
 * on_item_gone ends the flight. These calls share state.cycle: last_card holds what the pacing
 * still waits for, last_shown the card the familiar shortcut would mark, and familiar_undo the
 * mark it can take back.
 */
#include "display/exposure.hpp"

#include <algorithm>

#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/overlay_display.hpp"
#include "display/overlay_requests.hpp"
#include "display/touchbar_link.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/speech/text_pacing.hpp"
#include "zv_core/vocab/cloud_export.hpp"

namespace zorvane::engine {

namespace {

namespace library = zv_core::library;
using library::CardProgress;

// Both pointers lead into the library's own vectors, so they hold only until decks or cards are
// added, removed or reloaded.
struct FoundCard {
  const library::Deck* deck = nullptr;
  const library::Card* card = nullptr;
};

// A linear scan in deck order: if two decks hold the same id, the earlier deck supplies the card
// and, for speech, the language.
std::optional<FoundCard> find_card(const library::Library& lib, const std::string& id) {
  for (const library::Deck& deck : lib.decks) {
    for (const library::Card& card : deck.cards) {
      if (card.id() == id) return FoundCard{&deck, &card};
    }
  }
  return std::nullopt;
}

// Part reports and the last card's shown flag count only from the target actually used.
bool source_matches(const core::CoreState& state, bool from_touchbar) {
  // With "both" as the target this is false, so the overlay's reports match and the Touch Bar's do
  // not; otherwise each part would be handled twice.
  const bool touchbar_target = overlay::effective_target(state) == "touchbar";
  return from_touchbar == touchbar_target;
}

void mark_progress_dirty(core::CoreState& state, uint64_t delay_ms) {
  zv_core::store::mark_dirty(state.library.progress_store, zv_core::store::Millis(delay_ms),
                             state.clock->now());
}

void count_exposure(core::CoreState& state, const std::string& id) {
  CardProgress& entry = library::progress_entry_mut(state.library.progress, id);
  entry[library::SEEN] += 1;
  entry[library::LAST] = static_cast<double>(state.clock->epoch_ms());
  // A familiar card still counts as seen and in today's total, but its POOL count stays where it
  // was.
  if (library::state_of(entry) != library::kFamiliar) entry[library::POOL] += 1;
  const std::string today = library::day_key(state.library.clock());
  library::daily_entry(state.library.progress, today).shown += 1;
  mark_progress_dirty(state, kShownSaveMs);
}

void report_today_counts(core::CoreState& state) {
  const int64_t now = state.clock->epoch_ms();
  CardCycle& cycle = state.cycle;
  // A count inside the gap is not queued, because the next push reads the current totals anyway.
  // After a push at 0 ms, a card at 1000 ms sends nothing, and one at 1600 ms sends totals that
  // include both.
  if (now - cycle.last_tick_push_ms >= kTickPushGapMs) {
    cycle.last_tick_push_ms = now;
    const library::DailyCounts today = library::today_counts(state.library);
    Json event = Json::object();
    event["type"] = "tick";
    event["today"] = build_today_json(today.shown, today.familiar);
    core::emit_manager_event(state, event);
  }
  // The tray's count follows each card; the refresh timer folds a burst into one menu update.
  core::schedule_tray_refresh(state);
}

std::vector<std::string> card_appear_parts(const core::CoreState& state,
                                           const library::Card& card) {
  return zv_core::speech_text::appear_parts(state.settings, !card.back().empty(),
                                            !card.example().empty());
}

void append(std::vector<std::string>& roles, const std::vector<std::string>& more) {
  roles.insert(roles.end(), more.begin(), more.end());
}

void notice_unmarked(core::CoreState& state) {
  overlay::show_notice(state, "刚才没有弹幕飘过，没什么可标的");
}

}  // namespace

// Gives the speech for one part, or nothing. The word has no setting of its own here, while cue,
// back and example each need theirs. For example, with speakCue off, speakBack on, content "front"
// and the example shown, "word" yields the roles word and back, carries the expected parts and
// sets idle_start.
std::optional<speech::SpeechRequest> automatic_speech(
    const zv_core::defaults::Settings& settings, const std::string& part,
    const std::optional<std::vector<std::string>>& parts) {
  std::vector<std::string> back_roles;
  if (settings.speakBack) back_roles = {"back"};
  std::vector<std::string> example_roles;
  if (settings.speakExample) {
    example_roles = {"example"};
    if (settings.speakExampleTranslation) example_roles.emplace_back("translation");
  }
  speech::SpeechRequest speech;
  speech.what = speech::SpeechWhat::roles;
  if (part == "cue") {
    // The cue request exists to announce the parts that follow, so without a known list there is
    // no cue.
    if (!settings.speakCue || !parts) return std::nullopt;
    speech.what = speech::SpeechWhat::cue;
    speech.expected = parts;
    speech.idle_start = true;
  } else if (part == "word") {
    speech.roles = {"word"};
    // Parts that never come into view are spoken with the word.
    if (settings.content == "front") append(speech.roles, back_roles);
    if (!settings.showExample) append(speech.roles, example_roles);
    speech.trigger = "word";
    // The expected parts and idle_start belong to the first request of a card: the cue when
    // speakCue is on, else the word.
    if (!settings.speakCue) speech.expected = parts;
    speech.idle_start = !settings.speakCue;
  } else if (part == "back" && settings.speakBack) {
    speech.roles = {"back"};
    speech.trigger = "back";
  } else if (part == "example" && settings.speakExample) {
    speech.roles = example_roles;
    speech.trigger = "example";
  } else {
    // Reached for a part whose setting is off as well as for an unknown part name.
    return std::nullopt;
  }
  return speech;
}

void record_card_shown(core::CoreState& state, const std::string& id, bool from_touchbar) {
  CardCycle& cycle = state.cycle;
  // The shown flag is set before the library lookup, so a card that has left the decks while
  // flying still counts as shown for last_card.
  if (cycle.last_card && cycle.last_card->id == id && source_matches(state, from_touchbar)) {
    cycle.last_card->shown = true;
  }
  if (!find_card(state.library, id)) return;
  on_card_part_shown(state, from_touchbar, id, "cue");

  const int64_t now = state.clock->epoch_ms();
  // With "both", a card reported at 10000 ms and again at 12500 ms is a duplicate, since 2500 is
  // below 3000.
  const bool duplicate = cycle.last_shown && cycle.last_shown->id == id &&
                         now - cycle.last_shown->at_ms < kSameShowingMs;
  // Renewed by duplicates too, so the span slides: after reports at 10000 and 12500 ms, one at
  // 15000 ms is still a duplicate.
  cycle.last_shown = LastShown{id, now};
  // The undo lasts only while the marked card is the last one shown; another card appearing ends
  // it.
  if (cycle.familiar_undo && cycle.familiar_undo->id != id) cycle.familiar_undo.reset();
  // With a single target, a quick repeat is a second real appearance and is counted.
  if (duplicate && overlay::effective_target(state) == "both") return;

  count_exposure(state, id);
  core::schedule_cloud_export(state);
  report_today_counts(state);
}

void on_card_part_shown(core::CoreState& state, bool from_touchbar, const std::string& id,
                        const std::string& part) {
  // Stops the unused source before both speech and bookkeeping, so a part is neither spoken nor
  // ticked off on its word.
  if (!source_matches(state, from_touchbar)) return;
  if (state.settings.speakOnAppear) {
    std::optional<std::vector<std::string>> parts;
    if (const auto found = find_card(state.library, id)) {
      parts = card_appear_parts(state, *found->card);
    }
    if (auto speech = automatic_speech(state.settings, part, parts)) {
      request_card_speech(state, id, std::move(*speech));
    }
  }
  std::optional<LastCard>& last = state.cycle.last_card;
  if (!last || last->id != id) return;
  const auto found = std::find(last->parts.begin(), last->parts.end(), part);
  // A part that was not awaited, or was ticked off already, ends here, so the pacing is pulled
  // forward only when the list has shrunk.
  if (found == last->parts.end()) return;
  last->parts.erase(found);
  pull_pacing_forward(state);
}

bool mark_card_familiar(core::CoreState& state, const std::string& id) {
  // The lookup comes first, so set_card_state is not tried for an id no deck holds. In either
  // failing case progress is not marked for saving and running speech goes on.
  if (!find_card(state.library, id) ||
      !library::set_card_state(state.library, id, library::kFamiliar)) {
    core::schedule_cloud_export(state);
    return false;
  }
  mark_progress_dirty(state, kFamiliarSaveMs);
  state.library.export_pending = true;
  if (state.speech.speaking_card == id) speech::cancel_speech(state);
  core::schedule_cloud_export(state);
  return true;
}

void familiar_shortcut(core::CoreState& state) {
  CardCycle& cycle = state.cycle;
  const int64_t now = state.clock->epoch_ms();
  // The limit itself is too late: a card shown at 0 ms can be marked at 59999 ms but not at 60000
  // ms.
  if (!cycle.last_shown || now - cycle.last_shown->at_ms >= kFamiliarShortcutWindowMs) {
    notice_unmarked(state);
    return;
  }
  const std::string id = cycle.last_shown->id;
  const auto found = find_card(state.library, id);
  if (!found) {
    notice_unmarked(state);
    return;
  }
  const std::string label = notice_label(std::string(found->card->front()));

  // A second press on the same card lands here and restores the earlier progress. If the undo does
  // not succeed, the press goes on as an ordinary mark.
  if (cycle.familiar_undo && cycle.familiar_undo->id == id &&
      library::undo_familiar(state.library, id, cycle.familiar_undo->earlier)) {
    cycle.familiar_undo.reset();
    core::schedule_cloud_export(state);
    overlay::show_notice(state, "已撤销：" + label + " 还是未眼熟");
    return;
  }

  // Copied before the mark changes the entry; it stays empty when the card had no progress yet,
  // and the undo is handed that difference.
  std::optional<CardProgress> earlier;
  if (const CardProgress* entry = library::find_progress(state.library.progress.cards, id)) {
    earlier = *entry;
  }
  if (!mark_card_familiar(state, id)) {
    overlay::show_notice(state, label + " 已经是已眼熟了");
    return;
  }
  // Stored only after a successful mark, so pressing on a card that is already familiar offers
  // nothing to undo.
  cycle.familiar_undo = FamiliarUndo{id, earlier};
  const auto& hover = state.overlay.hover_card;
  if (hover && hover->card_id == id) overlay::dismiss_hover_card(state);
  Json dismiss = Json::object();
  dismiss["id"] = id;
  overlay::emit_to_overlays(state, "overlay:dismiss", dismiss);
  touchbar::send_clear(state, id);
  overlay::show_notice(state, "已眼熟：" + label + "\u3000再按一次撤销");
}

Json build_today_json(int64_t shown, int64_t familiar) {
  Json today = Json::object();
  today["shown"] = shown;
  today["familiar"] = familiar;
  return today;
}

// Copies the texts out of the library, so the result does not depend on the deck staying in place.
// The language comes from the deck that holds the card.
std::optional<speech::SpeechCard> find_card_for_speech(const core::CoreState& state,
                                                       const std::string& id) {
  const auto found = find_card(state.library, id);
  if (!found) return std::nullopt;
  const library::Card& card = *found->card;
  return speech::SpeechCard{std::string(card.front()),
                            std::string(card.reading()),
                            std::string(card.back()),
                            std::string(card.example()),
                            library::deck_speech_lang(state.library, *found->deck),
                            std::string(card.id())};
}

void request_card_speech(core::CoreState& state, const std::string& id,
                         speech::SpeechRequest request) {
  auto card = find_card_for_speech(state, id);
  if (!card) return;
  speech::request_speech(state, std::move(*card), std::move(request));
}

std::string notice_label(const std::string& front) {
  // A front of exactly 24 units passes unchanged. A plain 30-letter front keeps 24 letters and
  // gains the ellipsis, which is not part of the cap.
  if (zv_core::text::utf16_length(front) <= kNoticeLabelCap) return front;
  return std::string(zv_core::text::cut_utf16(front, kNoticeLabelCap)) + "…";
}

void on_item_gone(core::CoreState& state, const std::optional<std::string>& card_id,
                  bool from_touchbar) {
  CardCycle& cycle = state.cycle;
  const bool primary = from_touchbar == overlay::target_is_touchbar(state);
  if (primary && cycle.last_card) {
    LastCard& last = *cycle.last_card;
    // Without an id the whole source is empty, so the last card is gone however many landings it
    // still had to wait for.
    if (!card_id) {
      last.gone = true;
    } else if (*card_id == last.id) {
      // The same id can be in flight more than once, and older flights land first. With earlier at
      // 1, the first landing lowers it to 0 and the second sets gone.
      if (last.earlier > 0) {
        last.earlier -= 1;
      } else {
        last.gone = true;
      }
    }
  }
  if (primary) speech::forget_expected_card(state, card_id);
  // Runs for either source, unlike the bookkeeping above.
  pull_pacing_forward(state);
}

}  // namespace zorvane::engine
