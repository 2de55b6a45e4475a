#pragma once
// One manager request as its method sees it, and the readers of its positional arguments:
// a request never fails on the type of an argument, it reads as empty, null or false instead.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/channel.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::manager {

using ipc::ReplySlot;
using zv_core::Json;

// How a method takes an argument. Each method's row in the table of methods lists its arguments'
// kinds; the arguments are read by them once, before the method runs.
enum class Arg : uint8_t {
  none,   // no argument in this place or after it
  text,   // a JSON string's text, else ""
  value,  // as given; null when left out
  flag,   // whether it is the JSON value true (1 and "true" are not)
};
inline constexpr size_t kMostArguments = 3;
using ArgumentKinds = std::array<Arg, kMostArguments>;

struct ManagerCall {
  core::CoreState& state;
  const ArgumentKinds& kinds;  // the method's row
  // As the row reads them: a string for a text, a boolean for a flag.
  const std::vector<Json>& args;
  std::optional<ReplySlot>& reply;
};

// The arguments as the kinds read them, one for each kind up to the first `none`.
std::vector<Json> read_arguments(const ArgumentKinds& kinds, std::vector<Json> given);

// Argument n of a method whose row calls it a text, a value or a flag; reading one the row does
// not declare, or as another kind, throws.
std::string text_arg(const ManagerCall& call, size_t n);
const Json& value_arg(const ManagerCall& call, size_t n);
bool flag_arg(const ManagerCall& call, size_t n);

using ManagerMethod = void (*)(ManagerCall& call);

// The methods that hand their work to books, speech, lookup and the book import.
void get_book_chapter(ManagerCall& call);
void update_book(ManagerCall& call);
void delete_book(ManagerCall& call);
void read_book(ManagerCall& call);
void reader_control(ManagerCall& call);
void speak_sample(ManagerCall& call);
void speak_card(ManagerCall& call);
void prepare_speech(ManagerCall& call);
void lookup_status(ManagerCall& call);
void open_lookup_player(ManagerCall& call);
void lookup_explain(ManagerCall& call);
void lookup_save(ManagerCall& call);
void lookup_saved(ManagerCall& call);
void import_book(ManagerCall& call);
void import_book_folder(ManagerCall& call);

}  // namespace zorvane::manager
