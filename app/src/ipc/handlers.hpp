#pragma once
// One callable made of several lambdas, one per alternative, for std::visit over a page message
// decoded into a variant: a message kind without its lambda does not compile.

namespace zorvane::ipc {

template <typename... Each>
struct Handlers : Each... {
  using Each::operator()...;
};
template <typename... Each>
Handlers(Each...) -> Handlers<Each...>;

}  // namespace zorvane::ipc
