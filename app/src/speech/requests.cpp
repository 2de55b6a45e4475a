/*
 * Decides which speech requests are spoken, queued or refused, around one current group at a time.
 * request_speech turns a card into parts; a user request clears the queue and speaks, while an
 * automatic one has to pass the quiet check and then the start or follow-up rules. speak opens a
 * group under a new token and hands its items to play_items. finish_speech closes the group,
 * answers its waiter and sends the next queued card back through request_speech. The shared key to
 * all this is `current_token`, where zero means that no group is current.
 */
#include "speech/requests.hpp"

#include <algorithm>

#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "core/timer_table.hpp"
#include "speech/window.hpp"
#include "zv_core/speech/speech_text.hpp"

namespace zorvane::speech {

namespace {

namespace speech_text = zv_core::speech_text;
using timers::SpeechSub;
using timers::TimerKind;

int64_t now_ms(const core::CoreState& state) {
  return state.clock->epoch_ms();
}

// A card with an empty id has no key, so it is never remembered and never becomes the expected
// card.
std::optional<std::string> key_of(const SpeechCard& card) {
  if (card.id.empty()) return std::nullopt;
  return card.id;
}

speech_text::SpeechPartOptions options_from_settings(const core::CoreState& state) {
  const auto& settings = state.settings;
  speech_text::SpeechPartOptions options;
  options.backChars = std::max<int64_t>(settings.maxChars, 0);
  options.withBack = settings.speakBack;
  options.withExample = settings.speakExample;
  // The translation belongs to the example, so it needs both settings.
  options.withTranslation = settings.speakExample && settings.speakExampleTranslation;
  options.repeatWord = settings.speakRepeat ? std::max<int64_t>(settings.speakRepeatTimes, 0) : 0;
  return options;
}

std::vector<speech_text::SpeechPart> card_speech_parts(
    const SpeechCard& card, const speech_text::SpeechPartOptions& options) {
  return speech_text::speech_parts({card.front, card.reading, card.back, card.example}, card.lang,
                                   options);
}

// The requested roles decide here, not the speakBack or speakExample settings: the optional parts
// are switched on and the list is then filtered.
std::vector<speech_text::SpeechPart> role_parts(const core::CoreState& state,
                                                const SpeechCard& card,
                                                const std::vector<std::string>& roles) {
  speech_text::SpeechPartOptions options;
  options.backChars = std::max<int64_t>(state.settings.maxChars, 0);
  options.withBack = true;
  options.withExample = true;
  options.withTranslation = true;
  std::vector<speech_text::SpeechPart> parts;
  for (auto& part : card_speech_parts(card, options)) {
    if (std::find(roles.begin(), roles.end(), part.role) != roles.end())
      parts.push_back(std::move(part));
  }
  return parts;
}

std::string choose_cue(core::CoreState& state) {
  const std::vector<std::string> lines = speech_text::cue_lines(state.settings.cueText);
  const std::string* last = state.speech.last_cue ? &*state.speech.last_cue : nullptr;
  return speech_text::pick_cue(lines, last, core::draw_unit(state));
}

RecentCard* find_recent(SpeechState& speech, const std::optional<std::string>& key) {
  if (!key) return nullptr;
  for (RecentCard& entry : speech.recent)
    if (entry.key == *key) return &entry;
  return nullptr;
}

void remember(SpeechState& speech, const std::optional<std::string>& key, bool accepted) {
  if (!key) return;
  // Erasing first keeps one entry per card, with the newest at the back. The new entry also starts
  // with no heard roles, and the oldest cards drop off beyond kRecentCards.
  std::erase_if(speech.recent, [&](const RecentCard& entry) { return entry.key == *key; });
  speech.recent.push_back(RecentCard{*key, accepted, {}, false});
  while (speech.recent.size() > kRecentCards)
    speech.recent.pop_front();
}

// A card that still expects parts holds other cards off for a minute after its last update.
bool expected_blocks(const core::CoreState& state, const std::optional<std::string>& key) {
  const auto& expected = state.speech.expected;
  // The expected card never blocks itself, and a record with no roles left blocks nobody.
  if (!expected || (key && expected->key == *key) || expected->roles.empty()) return false;
  return now_ms(state) - expected->time_ms < kExpectedHoldMs;
}

void reply_at_once(core::CoreState& state, const SpeechRequest& request,
                   const std::string& reason) {
  send_reply(state, request.responder, failure_reply(reason));
}

// Adds the card's repeat parts once, right after the last of its other parts.
void add_repeats(core::CoreState& state, const SpeechCard& card,
                 std::vector<speech_text::SpeechPart>& parts) {
  RecentCard* entry = find_recent(state.speech, key_of(card));
  if (!entry || !entry->accepted || entry->repeats_done) return;
  // Built from the settings, so a role switched off there is not waited for.
  const auto all = card_speech_parts(card, options_from_settings(state));
  std::vector<speech_text::SpeechPart> repeats;
  for (const auto& part : all)
    if (part.role == "repeat") repeats.push_back(part);
  if (repeats.empty()) return;
  for (const auto& part : parts)
    entry->heard.insert(part.role);
  // If the settings give roles a, b and "repeat", a request with only a adds nothing; the later
  // one with b completes the set and gets the repeats at its end.
  const bool all_heard = std::all_of(all.begin(), all.end(), [&](const auto& part) {
    return part.role == "repeat" || entry->heard.count(part.role) > 0;
  });
  if (!all_heard) return;
  entry->repeats_done = true;
  parts.insert(parts.end(), repeats.begin(), repeats.end());
}

uint64_t start_group(core::CoreState& state, const std::optional<std::string>& key,
                     bool automatic) {
  SpeechState& speech = state.speech;
  // The previous group's waiter is answered before the token changes, since a new group replaces
  // the old one without passing through finish_speech.
  answer_group_waiter(state, failure_reply("interrupted"));
  // The counter only goes up, and cancelling raises it too: after group 5 is cancelled, the next
  // group is 7. A late message for 5 therefore does not match the new token.
  speech.generation += 1;
  speech.current_token = speech.generation;
  speech.speaking_card = key;
  speech.current_automatic = automatic;
  timers::arm_timer(state.timers, TimerKind::speech(SpeechSub::GroupTimeout), kGroupTimeoutMs);
  return speech.current_token;
}

std::vector<SpeechItem> items_of(const std::vector<speech_text::SpeechPart>& parts) {
  std::vector<SpeechItem> items;
  for (const auto& part : parts)
    items.push_back(SpeechItem{part.text, part.lang});
  return items;
}

void speak(core::CoreState& state, const SpeechCard& card, const SpeechRequest& request,
           std::vector<speech_text::SpeechPart> parts) {
  // `front` needs at least one part; request_speech has already refused an empty list.
  if (request.what == SpeechWhat::cue) state.speech.last_cue = parts.front().text;
  if (request.what == SpeechWhat::roles) add_repeats(state, card, parts);
  const uint64_t token = start_group(state, key_of(card), !request.user);
  play_items(state, items_of(parts), PlayRequestGroup{request.responder, token});
}

std::vector<speech_text::SpeechPart> request_parts(core::CoreState& state, const SpeechCard& card,
                                                   const SpeechRequest& request) {
  switch (request.what) {
    case SpeechWhat::whole_card:
      return card_speech_parts(card, options_from_settings(state));
    case SpeechWhat::cue:
      return {{"cue", choose_cue(state), std::string(speech_text::CUE_LANG)}};
    case SpeechWhat::roles:
      return role_parts(state, card, request.roles);
  }
  return {};
}

// The automatic request that may start a card's speech.
void start_automatic(core::CoreState& state, const SpeechCard& card, const SpeechRequest& request,
                     std::vector<speech_text::SpeechPart> parts) {
  SpeechState& speech = state.speech;
  const auto key = key_of(card);
  // Worked out before the record can be reset below, because both the decision and the clean-up
  // depend on it.
  const bool blocked = expected_blocks(state, key);
  const bool may_start = speech.current_token == 0 && !blocked;
  if (speech.expected && !blocked && (!key || speech.expected->key != *key))
    speech.expected.reset();
  // A refused card is remembered too, as not accepted, so its follow-up parts are answered "busy"
  // instead of starting in the middle of the card.
  remember(speech, key, may_start);
  if (!may_start) {
    reply_at_once(state, request, "busy");
    return;
  }
  std::set<std::string> roles;
  if (request.expected) roles.insert(request.expected->begin(), request.expected->end());
  // The trigger is the part being spoken now. With a and b expected and a as trigger, only b is
  // still awaited and holds other cards off.
  if (request.trigger) roles.erase(*request.trigger);
  speech.expected.reset();
  if (key && !roles.empty()) speech.expected = ExpectedCard{*key, std::move(roles), now_ms(state)};
  speak(state, card, request, std::move(parts));
}

// A follow-up part of a card whose speech started.
void continue_automatic(core::CoreState& state, SpeechCard card, const SpeechRequest& request,
                        std::vector<speech_text::SpeechPart> parts) {
  SpeechState& speech = state.speech;
  const auto key = key_of(card);
  const RecentCard* entry = find_recent(speech, key);
  if (!entry || !entry->accepted) {
    reply_at_once(state, request, "busy");
    return;
  }
  if (speech.current_token == 0) {
    speak(state, card, request, std::move(parts));
    return;
  }
  // A match is enough here even though keys are optional: a card without a key found no entry
  // above and has already left.
  if (speech.speaking_card != key) {
    reply_at_once(state, request, "busy");
    return;
  }
  speech.queue.push_back(QueuedSpeech{std::move(card), request.what, request.roles});
  // The caller is answered now because the queued entry keeps no responder.
  Json queued = Json::object();
  queued["ok"] = true;
  queued["queued"] = true;
  send_reply(state, request.responder, std::move(queued));
}

}  // namespace

bool speech_in_progress(const core::CoreState& state) {
  return state.speech.current_token != 0;
}

bool speech_idle(const core::CoreState& state) {
  return state.speech.current_token == 0 && state.speech.queue.empty();
}

bool automatic_group_current(const core::CoreState& state) {
  return state.speech.current_token != 0 && state.speech.current_automatic;
}

bool quiet_now(const core::CoreState& state) {
  return automatic_speech_quiet(state);
}

bool automatic_speech_quiet(const core::CoreState& state) {
  const zv_core::defaults::Settings& s = state.settings;
  return (s.quietWhenMic && state.audio.listening) || (s.quietWhenAudio && state.audio.loud);
}

// Loud audio does not silence hover speech; only the microphone rule does.
bool hover_speech_quiet(const core::CoreState& state) {
  return state.settings.quietWhenMic && state.audio.listening;
}

void request_speech(core::CoreState& state, SpeechCard card, SpeechRequest request) {
  if (state.quitting) {
    reply_at_once(state, request, "closed");
    return;
  }
  // Parts are built before the quiet checks, so a card with nothing to say is answered "empty"
  // even in quiet times.
  auto parts = request_parts(state, card, request);
  if (parts.empty()) {
    reply_at_once(state, request, "empty");
    return;
  }
  if (request.user) {
    // Only hover requests yield to the microphone; other user requests speak regardless.
    if (request.hover && hover_speech_quiet(state)) {
      reply_at_once(state, request, "quiet");
      return;
    }
    // Waiting follow-ups are dropped so that they do not play after the user's own request.
    state.speech.queue.clear();
    speak(state, card, request, std::move(parts));
    return;
  }
  SpeechState& speech = state.speech;
  const auto key = key_of(card);
  // Ticks off the part that arrived and renews the hold, so a card with slow parts keeps its place
  // while each gap stays below kExpectedHoldMs.
  if (speech.expected && key && speech.expected->key == *key) {
    if (request.trigger) speech.expected->roles.erase(*request.trigger);
    speech.expected->time_ms = now_ms(state);
  }
  if (quiet_now(state)) {
    // Marking the card as refused keeps its later parts silent even if the quiet ends before they
    // arrive.
    remember(speech, key, false);
    if (speech.expected && (!key || speech.expected->key == *key)) speech.expected.reset();
    reply_at_once(state, request, "quiet");
    return;
  }
  if (request.idle_start) {
    start_automatic(state, card, request, std::move(parts));
  } else {
    continue_automatic(state, std::move(card), request, std::move(parts));
  }
}

void send_reply(core::CoreState& state, const Responder& responder, Json reply) {
  if (!responder) return;
  // The responder runs in a later job, so it cannot re-enter the speech state while the caller is
  // still changing it.
  state.tx.post_job(ipc::Job([responder, reply = std::move(reply)](core::CoreState& target) {
    responder(target, reply);
  }));
}

Json failure_reply(const std::string& reason) {
  Json reply = Json::object();
  reply["ok"] = false;
  reply["reason"] = reason;
  return reply;
}

void answer_group_waiter(core::CoreState& state, Json reply) {
  std::optional<GroupWaiter> waiter = std::move(state.speech.group_waiter);
  // Moving from an optional leaves it engaged, so the reset is what keeps a waiter from being
  // answered twice.
  state.speech.group_waiter.reset();
  if (waiter) send_reply(state, waiter->responder, std::move(reply));
}

void finish_speech(core::CoreState& state, std::optional<Json> result) {
  SpeechState& speech = state.speech;
  Json outcome = result ? std::move(*result) : failure_reply("interrupted");
  // Cancelling also comes through here with no group running, and that must not count as speech
  // that has just ended.
  if (speech.current_token != 0) speech.last_own_speech_end_ms = now_ms(state);
  // The waiter is answered only if it belongs to the group that is ending.
  if (speech.group_waiter && speech.group_waiter->token == speech.current_token)
    answer_group_waiter(state, std::move(outcome));
  speech.current_token = 0;
  speech.speaking_card.reset();
  speech.current_automatic = false;
  timers::cancel_timer(state.timers, TimerKind::speech(SpeechSub::GroupTimeout));
  timers::arm_timer(state.timers, TimerKind::speech(SpeechSub::WindowIdleClose), kWindowIdleMs);
  if (!speech.queue.empty() && !state.quitting) {
    QueuedSpeech next = std::move(speech.queue.front());
    speech.queue.pop_front();
    // The next card is judged afresh and its parts are rebuilt from the current settings. It
    // carries no responder, since its caller was already told that it was queued.
    SpeechRequest request;
    request.what = next.what;
    request.roles = std::move(next.roles);
    request_speech(state, std::move(next.card), std::move(request));
    return;
  }
  // Reached only with an empty queue or while quitting, so a retiring window is not closed between
  // queued groups.
  if (speech.window_retiring) close_speech_window(state);
  core::pull_pacing_forward(state);
}

void cancel_speech(core::CoreState& state) {
  SpeechState& speech = state.speech;
  speech.generation += 1;
  speech.expected.reset();
  // The queue is emptied before finish_speech, which would otherwise start the next entry at once.
  speech.queue.clear();
  state.desktop.emit_to_window(kSpeechLabel, "speech:cancel", Json(nullptr));
  finish_speech(state, std::nullopt);
}

void cancel_automatic_speech(core::CoreState& state) {
  if (automatic_group_current(state)) cancel_speech(state);
}

void forget_expected_card(core::CoreState& state, const std::optional<std::string>& card_id) {
  auto& expected = state.speech.expected;
  if (expected && (!card_id || expected->key == *card_id)) expected.reset();
}

void speak_book_item(core::CoreState& state, const std::string& text, const std::string& lang,
                     Responder responder) {
  if (state.quitting || quiet_now(state)) {
    send_reply(state, responder, failure_reply(state.quitting ? "closed" : "quiet"));
    return;
  }
  state.speech.queue.clear();
  // Counts as automatic, so cancel_automatic_speech stops it, and it has no card key, so follow-up
  // parts of a card cannot queue behind it.
  const uint64_t token = start_group(state, std::nullopt, true);
  // Set after start_group, which answers and clears the earlier waiter. The token ties this reply
  // to its own group, so it is sent when that group ends or is replaced.
  state.speech.group_waiter = GroupWaiter{std::move(responder), token};
  play_items(state, {SpeechItem{text, lang}}, PlayReaderGroup{token});
}

}  // namespace zorvane::speech
