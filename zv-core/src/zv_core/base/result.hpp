#pragma once
// The one shape of a failure in the core library, and the value-or-failure that fallible calls
// answer. A failure is a short reason a page branches on ("broken", "too-big", "full", ...) and
// the message a person reads; the page sees it as {"ok": false, "reason", "message"}, made by
// failure_json alone (the workbook reader's failures too: their pages read "reason"). A system
// input/output error travels unworded, as its code, up to the one place that words it for the
// file being read.
//
// Two kinds of answer are no such failure and keep shapes of their own:
// - a refusal the page words itself or passes over, {"ok": false, "reason"} with no message:
//   speech ("closed", "empty", "novoice"), the manager's preview ("off", "reading", "starting",
//   "busy") and a book import whose file dialog was cancelled ("canceled", which the manager
//   page answers with silence);
// - the AI explanation's {"ok": false, "error"}: the text the lookup page shows in the card, of
//   the same shape as the answers that page and the manager's book view make themselves when a
//   call fails or no answer comes in time, so one reading serves all of them.

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "zv_core/base/json.hpp"

namespace zv_core {

struct Error {
  // Empty for a failure no page sees, such as a JSON parse error, which is only logged.
  std::string reason;
  std::string message;
  // Set, with reason and message empty, for an input/output error not yet worded.
  std::error_code system{};
};

inline Error system_error(std::error_code code) {
  return Error{{}, {}, code};
}

// A value or the Error that stopped it. Callers test it (ok(), or as a bool) before reading the
// value; reading the side that is not there throws std::bad_variant_access.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // A temporary's value is moved out, not copied: a deep JSON tree copies recursively.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }
  T value_or(T fallback) && { return ok() ? std::move(*this).value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

// The answer of a call that has nothing to give but whether it worked: success() or the Error
// that stopped it. Not [[nodiscard]]: a failed save is logged where it fails and leaves its store
// dirty, so many callers rightly go on without looking.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Reading it after success throws std::bad_optional_access.
  const Error& error() const { return error_.value(); }

 private:
  std::optional<Error> error_;
};

inline Result<void> success() {
  return {};
}

// The page's form of a failure: {"ok": false, "reason", "message"}, in that order.
Json failure_json(const Error& error);

}  // namespace zv_core
