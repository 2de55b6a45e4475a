#pragma once
// One manager request as its method sees it, and the readers of its positional arguments:
// a request never fails on the type of an argument, it reads as empty, null or absent instead.

#include <optional>
#include <string>
#include <vector>

#include "ipc/channel.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::manager {

using ipc::ReplySlot;
using zv_core::Json;

struct ManagerCall {
  core::CoreState& state;
  const std::vector<Json>& args;
  std::optional<ReplySlot>& reply;
};

// The text of argument n when it is a JSON string, else "".
std::string get_string_arg(const ManagerCall& call, size_t n);
// Argument n; null when there are fewer arguments.
const Json& get_value_arg(const ManagerCall& call, size_t n);
// Argument n equals the JSON value true (1 and "true" do not).
bool is_exactly_true(const ManagerCall& call, size_t n);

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
