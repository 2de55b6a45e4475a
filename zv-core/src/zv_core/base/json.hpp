#pragma once
// base/: what every other folder stands on: the JSON type, the JSON value rules, text
// measures, the log and durable data files.
//
// The JSON value type of the whole system. Objects keep the insertion order of their keys.
// Small objects (cards, settings) are searched linearly like nlohmann's ordered_map; a large
// object builds a hash index on first lookup, so a 100,000-key object parses in linear time
// instead of the quadratic time of a linear duplicate check per key.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zv_core {
namespace detail {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct indexed_ordered_map : std::vector<std::pair<const Key, T>, Allocator> {
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  // Not transparent on purpose: nlohmann then always passes a real key_type.
  using key_compare = std::equal_to<Key>;

  indexed_ordered_map() = default;
  explicit indexed_ordered_map(const Allocator& alloc) : Container{alloc} {}
  template <class It>
  indexed_ordered_map(It first, It last, const Allocator& alloc = Allocator()) : Container{alloc} {
    insert(first, last);
  }
  indexed_ordered_map(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : Container{alloc} {
    insert(init.begin(), init.end());
  }

  std::pair<iterator, bool> emplace(const key_type& key, T&& t) {
    if (const size_type at = index_of(key); at != npos) return {this->begin() + at, false};
    make_room_for_one();
    Container::emplace_back(key, std::move(t));
    note_appended();
    return {std::prev(this->end()), true};
  }

  T& operator[](const key_type& key) { return emplace(key, T{}).first->second; }
  const T& operator[](const key_type& key) const { return at(key); }

  T& at(const key_type& key) {
    const size_type found = index_of(key);
    if (found == npos) throw std::out_of_range("key not found");
    return Container::operator[](found).second;
  }
  const T& at(const key_type& key) const {
    const size_type found = index_of(key);
    if (found == npos) throw std::out_of_range("key not found");
    return Container::operator[](found).second;
  }

  size_type erase(const key_type& key) {
    const size_type found = index_of(key);
    if (found == npos) return 0;
    erase(this->begin() + static_cast<std::ptrdiff_t>(found));
    return 1;
  }

  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }

  // Keys are const, so elements are shifted by destroying and rebuilding them in place.
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto removed = std::distance(first, last);
    const auto offset = std::distance(this->begin(), first);
    for (auto it = first; std::next(it, removed) != this->end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, removed))};
    }
    Container::resize(this->size() - static_cast<size_type>(removed));
    index_valid_ = false;
    index_.clear();
    return this->begin() + offset;
  }

  void clear() noexcept {
    Container::clear();
    index_.clear();
    index_valid_ = false;
  }

  size_type count(const key_type& key) const { return index_of(key) == npos ? 0 : 1; }

  iterator find(const key_type& key) {
    const size_type found = index_of(key);
    return found == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(found);
  }
  const_iterator find(const key_type& key) const {
    const size_type found = index_of(key);
    return found == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(found);
  }

  std::pair<iterator, bool> insert(value_type&& value) {
    return emplace(value.first, std::move(value.second));
  }
  std::pair<iterator, bool> insert(const value_type& value) {
    T copy = value.second;
    return emplace(value.first, std::move(copy));
  }
  template <typename InputIt>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it)
      insert(*it);
  }

 private:
  static constexpr size_type npos = static_cast<size_type>(-1);
  static constexpr size_type kIndexFrom = 16;

  size_type index_of(const key_type& key) const {
    if (this->size() <= kIndexFrom) {
      for (size_type i = 0; i < this->size(); ++i) {
        if (Container::operator[](i).first == key) return i;
      }
      return npos;
    }
    ensure_index();
    const auto found = index_.find(key);
    return found == index_.end() ? npos : found->second;
  }

  void ensure_index() const {
    if (index_valid_) return;
    index_.clear();
    index_.reserve(this->size());
    for (size_type i = 0; i < this->size(); ++i)
      index_.emplace(Container::operator[](i).first, i);
    index_valid_ = true;
  }

  // The vector would copy its elements when it grows (a pair with a const key has no noexcept
  // move), which copies every member value, recursively: quadratic for a wide object, and a
  // stack overflow for a deeply nested member. The elements are moved over by hand instead.
  void make_room_for_one() {
    if (this->size() < this->capacity()) return;
    Container bigger{this->get_allocator()};
    bigger.reserve(this->empty() ? 4 : this->size() * 2);
    for (auto& element : *this)
      bigger.emplace_back(std::move(const_cast<Key&>(element.first)), std::move(element.second));
    Container::swap(bigger);
  }

  void note_appended() {
    if (index_valid_) index_.emplace(this->back().first, this->size() - 1);
  }

  mutable std::unordered_map<Key, size_type> index_;
  mutable bool index_valid_ = false;
};

}  // namespace detail

using Json = nlohmann::basic_json<detail::indexed_ordered_map>;

}  // namespace zv_core
