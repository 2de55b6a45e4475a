/*
 * Chooses the next card to fly and sends it to the current target. One spawn sorts the cards of
 * the enabled decks into familiar, learning and fresh lists, draws a card by mode and weight,
 * builds its JSON and hands it to an overlay window, the Touch Bar or both. Choosing can itself
 * change the stored progress, so such a change is marked for saving before delivery of the chosen
 * card is tried. Candidates point into the library's decks, which must therefore stay unchanged
 * until the spawn has finished.
 */
#include "display/pick.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/overlay_display.hpp"
#include "display/touchbar_link.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/speech/text_pacing.hpp"

namespace zorvane::engine {

namespace {

namespace library = zv_core::library;
namespace scheduler = zv_core::scheduler;
using library::CardProgress;
using scheduler::Candidate;

// STATE as stored: exactly these numbers, anything else counts as new.
constexpr double kLearningState = library::kLearning;
constexpr double kFamiliarState = library::kFamiliar;
constexpr double kFreshViews = 8;
constexpr double kFreshBoost = 2;

// Math.max: a NaN on either side gives NaN.
double js_max(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return std::max(a, b);
}

// With 4 items a draw of 0.6 gives 2.4 and so index 2. The cap keeps a draw of 1 inside the list;
// the count must be at least 1, or the subtraction wraps.
size_t uniform_index(size_t count, double draw) {
  return std::min(static_cast<size_t>(std::floor(draw * static_cast<double>(count))), count - 1);
}

// The candidates of one pick, by stored state; the flag tells that sorting them already changed
// the progress.
struct Lists {
  std::vector<Candidate> familiar;
  std::vector<Candidate> learning;
  std::vector<Candidate> fresh;
  bool revived = false;
};

// A due familiar card comes back into the rotation, keeping its stage (at least 1).
void revive(CardProgress& entry) {
  const double whole = std::floor(entry[library::STAGE]);
  entry[library::STATE] = kLearningState;
  entry[library::POOL] = 0;
  // A stage of 2.7 becomes 2; 0 and NaN both become 1.
  entry[library::STAGE] = std::isnan(whole) ? 1 : std::max(whole, 1.0);
  entry[library::DUE] = 0;
}

// Works on the stored records themselves, so a revival here is a change to the library and not
// just to the lists. Cards of disabled decks are skipped and so are never revived.
Lists sort_cards(library::Library& library, bool may_revive, double now) {
  Lists lists;
  auto& records = library.progress.cards;
  for (const library::Deck& deck : library.decks) {
    if (!deck.enabled) continue;
    for (const library::Card& card : deck.cards) {
      const Candidate candidate{&deck, &card};
      auto found = records.find(std::string(card.id()));
      if (found == records.end()) {
        lists.fresh.push_back(candidate);
        continue;
      }
      CardProgress& entry = found.value();
      if (entry[library::STATE] == kFamiliarState) {
        const double due = scheduler::due_time(&entry);
        // A due time of 0 does not count as due, so such a card stays familiar however late it is.
        if (may_revive && due != 0 && due <= now) {
          revive(entry);
          lists.revived = true;
          lists.learning.push_back(candidate);
        } else {
          lists.familiar.push_back(candidate);
        }
      } else if (entry[library::STATE] == kLearningState) {
        lists.learning.push_back(candidate);
      } else {
        lists.fresh.push_back(candidate);
      }
    }
  }
  return lists;
}

std::optional<Candidate> choose_uniform(const std::vector<Candidate>& candidates,
                                        const Draw& draw) {
  if (candidates.empty()) return std::nullopt;
  return candidates[uniform_index(candidates.size(), draw())];
}

// Weights are built in candidate order, so the drawn index fits both lists.
std::optional<Candidate> choose_by_weight(const std::vector<Candidate>& candidates,
                                          const library::ProgressMap& records, const Draw& draw) {
  if (candidates.empty()) return std::nullopt;
  std::vector<double> weights;
  weights.reserve(candidates.size());
  for (const Candidate& candidate : candidates)
    weights.push_back(pool_weight(library::find_progress(records, candidate.card->id())));
  return candidates[choose_weighted(weights, draw())];
}

// The familiarize mode: the pool is cut to its size, or filled from the new cards at random.
std::optional<Candidate> choose_from_pool(library::Library& library, Lists& lists,
                                          int64_t pool_size, Pick& pick, const Draw& draw,
                                          std::span<const std::string> recent,
                                          size_t recent_limit) {
  // A negative size becomes 0 before the cast, which would otherwise turn it into a huge limit. At
  // 0 the pool ends up empty and no card is chosen.
  const size_t limit = static_cast<size_t>(std::max<int64_t>(pool_size, 0));
  std::vector<Candidate>& pool = lists.learning;
  if (pool.size() > limit) {
    scheduler::sort_pool(pool, library.progress.cards);
    // Only this pick's list is cut: the cards left out keep their learning state in the progress.
    pool.resize(limit);
  } else {
    // With a limit of 10, 7 learning and 5 new cards, three enter and two stay fresh. Each is
    // erased from the fresh list as it enters, so none is drawn twice, and its stored state makes
    // the next sort count it as learning.
    while (pool.size() < limit && !lists.fresh.empty()) {
      const size_t index = uniform_index(lists.fresh.size(), draw());
      const Candidate entering = lists.fresh[index];
      lists.fresh.erase(lists.fresh.begin() + static_cast<std::ptrdiff_t>(index));
      library::progress_entry_mut(
          library.progress, std::string(entering.card->id()))[library::STATE] = kLearningState;
      pick.progress_changed = true;
      pool.push_back(entering);
    }
  }
  // The recent cards are considered only after the pool is settled, so they still take up places
  // in it.
  return choose_by_weight(scheduler::without_recent(recent, recent_limit, pool),
                          library.progress.cards, draw);
}

std::optional<Candidate> choose(library::Library& library,
                                const zv_core::defaults::Settings& settings, Lists& lists,
                                Pick& pick, const Draw& draw, std::span<const std::string> recent,
                                size_t recent_limit) {
  const bool others = !lists.learning.empty() || !lists.fresh.empty();
  // Familiar cards are certain to be used when there is nothing else. The chance is drawn only
  // when both kinds exist, so the number of draws a pick consumes varies.
  if (!lists.familiar.empty() && (!others || draw() < kFamiliarChance)) {
    return choose_uniform(scheduler::without_recent(recent, recent_limit, lists.familiar), draw);
  }
  // Learning and new cards have equal odds here, and no card enters the pool, so this mode writes
  // no learning state.
  if (settings.mode == "random") {
    std::vector<Candidate> all = lists.learning;
    all.insert(all.end(), lists.fresh.begin(), lists.fresh.end());
    return choose_uniform(scheduler::without_recent(recent, recent_limit, all), draw);
  }
  return choose_from_pool(library, lists, settings.poolSize, pick, draw, recent, recent_limit);
}

uint64_t instances_on_overlays(const core::CoreState& state, const std::string& id) {
  // Sums over all windows, retiring ones included, because their cards are still flying.
  uint64_t count = 0;
  for (const overlay::OverlayWindow& window : state.overlay.windows) {
    if (const auto found = window.flying.find(id); found != window.flying.end()) {
      count += found->second;
    }
  }
  return count;
}

// The Touch Bar keeps one time per card id, so the answer is 0 or 1; the entry counts up to and
// including that time.
uint64_t instances_on_touchbar(const core::CoreState& state, const std::string& id,
                               int64_t now_ms) {
  const auto found = state.touchbar.flying.find(id);
  return found != state.touchbar.flying.end() && found->second >= now_ms ? 1 : 0;
}

struct Sent {
  bool ok = false;
  uint64_t earlier = 0;
};

Sent send_to_overlays(core::CoreState& state, const std::string& id, const Json& payload,
                      bool also_touchbar) {
  std::vector<const overlay::OverlayWindow*> ready;
  std::vector<double> widths;
  for (const overlay::OverlayWindow& window : state.overlay.windows) {
    if (!window.ready || window.retiring) continue;
    ready.push_back(&window);
    widths.push_back(window.frame.width);
  }
  // This also ends the "both" case: without a ready overlay window the Touch Bar gets no card
  // either.
  if (ready.empty()) return {};
  const uint64_t earlier = instances_on_overlays(state, id);
  // A display twice as wide gets twice the odds.
  const overlay::OverlayWindow& chosen = *ready[choose_weighted(widths, draw_unit(state))];
  state.desktop.emit_to_window(chosen.label, "overlay:spawn", payload);
  // The Touch Bar's answer is not looked at; the overlay window alone decides the result.
  if (also_touchbar && touchbar::is_ready(state)) touchbar::send_card(state, payload);
  return {true, earlier};
}

// Keeps the first occurrence of each part in its original order: back, example, back becomes back,
// example.
std::vector<std::string> unique_parts(std::vector<std::string> parts) {
  std::vector<std::string> unique;
  for (std::string& part : parts) {
    if (std::find(unique.begin(), unique.end(), part) == unique.end()) {
      unique.push_back(std::move(part));
    }
  }
  return unique;
}

}  // namespace

double pool_weight(const CardProgress* entry) {
  const double pool = entry == nullptr ? 0 : (*entry)[library::POOL];
  // A card with no record or a count of 0 weighs 3, one with a count of 4 weighs 2, and from 8 on
  // the weight stays at 1, so newer pool members come up more often without shutting out the rest.
  return js_max(1 + kFreshBoost * js_max(0, 1 - pool / kFreshViews), 0);
}

size_t choose_weighted(std::span<const double> weights, double draw) {
  double total = 0;
  for (const double weight : weights)
    total += weight;
  if (total <= 0) return uniform_index(weights.size(), draw);
  double r = draw * total;
  for (size_t i = 0; i < weights.size(); ++i) {
    r -= weights[i];
    if (r < 0) return i;
  }
  // Reached when a draw of 1 or rounding leaves the remainder at or above zero.
  return weights.size() - 1;
}

Pick pick_card(library::Library& library, const zv_core::defaults::Settings& settings,
               std::vector<std::string>& recent, size_t recent_limit, double now,
               const Draw& draw) {
  Lists lists = sort_cards(library, settings.revive, now);
  Pick pick;
  pick.progress_changed = lists.revived;
  pick.chosen = choose(library, settings, lists, pick, draw, recent, recent_limit);
  if (!pick.chosen) return pick;
  recent.emplace_back(pick.chosen->card->id());
  // The list runs from oldest to newest and gains one id per pick, so dropping one keeps it within
  // its limit.
  if (recent.size() > recent_limit) recent.erase(recent.begin());
  return pick;
}

Json card_payload(const library::Library& library, const library::Deck& deck,
                  const library::Card& card) {
  const CardProgress* entry = library::find_progress(library.progress.cards, card.id());
  const bool returning = library::is_returning(entry);
  Json payload = Json::object();
  payload["id"] = card.id();
  payload["front"] = card.front();
  payload["reading"] = card.reading();
  const auto accent = card.accent();
  // The "accent" member is absent when the card has none. "returning" is set exactly once either
  // way: here without an accent, at the end with one.
  if (accent) {
    payload["accent"] = *accent;
  } else {
    payload["returning"] = returning;
  }
  payload["back"] = card.back();
  payload["example"] = card.example();
  payload["note"] = card.note();
  payload["deck"] = deck.name;
  payload["color"] = deck.color;
  payload["lang"] = library::deck_speech_lang(library, deck);
  payload["seen"] = zv_core::json::number_value(entry == nullptr ? 0 : (*entry)[library::SEEN]);
  if (accent) payload["returning"] = returning;
  return payload;
}

std::string spawn_next_card(core::CoreState& state) {
  const std::string target = overlay::effective_target(state);
  // Checked before the pick, so an unready Touch Bar leaves the progress and the recent list
  // untouched. Overlay windows are checked only while sending, when the pick has already been
  // recorded.
  if (target == "touchbar" && !touchbar::is_ready(state)) return "busy";
  const zv_core::defaults::Settings settings = state.settings;
  const int64_t now_ms = state.clock->epoch_ms();
  CardCycle& cycle = state.cycle;
  const Pick pick = pick_card(state.library, settings, cycle.recent, cycle.recent_limit,
                              static_cast<double>(now_ms), [&state] { return draw_unit(state); });
  if (!pick.chosen) return "empty";
  // The pool's new members and revived cards must reach progress.json even when no target
  // takes the card now; the exposure that normally saves them may never come.
  if (pick.progress_changed) {
    zv_core::store::mark_dirty(state.library.progress_store, zv_core::store::Millis(kShownSaveMs),
                               state.clock->now());
  }
  const library::Card& card = *pick.chosen->card;
  const Json payload = card_payload(state.library, *pick.chosen->deck, card);

  Sent sent;
  if (target == "touchbar") {
    // Counted before sending, so the card now going out is not among its own earlier instances.
    const uint64_t earlier = instances_on_touchbar(state, std::string(card.id()), now_ms);
    sent = {touchbar::send_card(state, payload), earlier};
  } else {
    sent = send_to_overlays(state, std::string(card.id()), payload, target == "both");
  }
  if (!sent.ok) return "busy";

  // Replaced only after a successful send, so a "busy" or "empty" result leaves the previous card
  // in place.
  cycle.last_card = LastCard{
      std::string(card.id()),
      state.clock->epoch_ms(),
      sent.earlier,
      unique_parts(zv_core::speech_text::appear_parts(settings, !card.back().empty(),
                                                      !card.example().empty())),
      false,
      false,
  };
  return "ok";
}

}  // namespace zorvane::engine
