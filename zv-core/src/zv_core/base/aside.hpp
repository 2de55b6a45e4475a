#pragma once
// Values whose destruction is too long for the thread that happens to let go of them last: a
// book's text is millions of allocations, and the core thread drops one whenever another book
// takes its place.

#include <functional>
#include <memory>
#include <utility>

namespace zv_core::aside {

// Runs `destroy` on a thread of its own; false when no thread could be started.
bool destroy_elsewhere(std::function<void()> destroy);

// Shares `value`. When `large`, whichever owner lets go of it last, it is destroyed on a thread
// of its own, so that owner goes on at once; a small value is destroyed where it is let go.
template <class T>
std::shared_ptr<const T> share(T value, bool large) {
  return std::shared_ptr<const T>(new const T(std::move(value)), [large](const T* gone) {
    if (!large || !destroy_elsewhere([gone] { delete gone; })) delete gone;
  });
}

}  // namespace zv_core::aside
