#pragma once
// A set of positions in a list, each standing for the entry there, so the set holds no entry of
// its own. An open table kept at most half full, each slot a position and the low bits of its
// entry's hash: sixteen bytes an entry at most, where a set of nodes holding copies takes sixty
// and more. Entries are compared only when those bits agree.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv_core {

class PositionSet {
 public:
  // Whether an entry of hash `hash` is in that `same(position)` takes for the one looked for.
  template <typename Same>
  bool contains(size_t hash, const Same& same) const {
    return !slots_.empty() && slots_[slot_of(hash, same)].position != kFree;
  }
  // Puts in the entry at `position`; an equal one already in is found first.
  void insert(size_t hash, size_t position) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    slots_[free_slot(hash)] = {static_cast<uint32_t>(position), static_cast<uint32_t>(hash)};
    ++count_;
  }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;
  struct Slot {
    uint32_t position = kFree;
    uint32_t hash = 0;
  };

  // The slot of an entry `same` takes, or the free slot ending the run it would be in.
  template <typename Same>
  size_t slot_of(size_t hash, const Same& same) const {
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const Slot& at = slots_[slot];
      if (at.position == kFree || (at.hash == static_cast<uint32_t>(hash) && same(at.position)))
        return slot;
    }
  }
  size_t free_slot(size_t hash) const {
    return slot_of(hash, [](size_t) { return false; });
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
    for (const Slot& slot : old) {
      if (slot.position != kFree) slots_[free_slot(slot.hash)] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace zv_core
