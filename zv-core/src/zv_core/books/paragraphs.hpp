#pragma once
// Texts kept packed in one buffer, each after its length: a book of millions of short paragraphs
// costs its text and little more than a byte a paragraph, never an allocation and a string
// object each, and growing the list copies bytes, not strings. Where every sixteenth text starts
// is kept, so finding one by its index reads at most fifteen lengths.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv_core::book_text {

class Paragraphs {
 public:
  // The most one list holds, far above the longest book an import takes.
  static constexpr size_t kMaxBytes = UINT32_MAX;

  // Walks the texts in order, each read where the one before ended.
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    iterator(const char* data, size_t at) : data_(data), at_(at) {}
    std::string_view operator*() const { return text_at(data_, at_); }
    iterator& operator++() {
      at_ = next_at(data_, at_);
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const char* data_ = nullptr;
    size_t at_ = 0;
  };

  Paragraphs() = default;
  Paragraphs(std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts)
      push_back(text);
  }
  // The texts of any list of them, in order.
  template <class Texts>
  static Paragraphs of(const Texts& texts) {
    Paragraphs paras;
    for (const auto& text : texts)
      paras.push_back(text);
    return paras;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](size_t index) const { return text_at(data_.bytes(), offset(index)); }
  std::string_view back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return {data_.bytes(), 0}; }
  iterator end() const { return {data_.bytes(), data_.size()}; }

  // False, and nothing added, when the list would pass kMaxBytes.
  bool push_back(std::string_view text) {
    if (text.size() + kMaxLengthBytes > kMaxBytes - data_.size()) return false;
    if (size_ % kStride == 0) starts_.push_back(static_cast<uint32_t>(data_.size()));
    char* const start = data_.room(kMaxLengthBytes + text.size());
    char* out = start;
    size_t rest = text.size();
    for (; rest >= 0x80; rest >>= 7)
      *out++ = static_cast<char>(0x80 | (rest & 0x7F));
    *out++ = static_cast<char>(rest);
    // A short text is copied byte by byte in place: a book of millions of them would spend its
    // time in calls that copy a few bytes each.
    if (text.size() <= kShortText) {
      for (const char c : text)
        *out++ = c;
    } else {
      out = std::copy(text.begin(), text.end(), out);
    }
    data_.grown(static_cast<size_t>(out - start));
    ++size_;
    return true;
  }
  // Adds the texts `from` to `to` of another list, their bytes copied at once. False, and
  // nothing added, when the list would pass kMaxBytes.
  bool append(const Paragraphs& other, size_t from, size_t to) {
    const size_t first = other.offset(from);
    const size_t last = other.offset(to);
    if (last - first > kMaxBytes - data_.size()) return false;
    size_t at = data_.size();
    std::copy(other.data_.bytes() + first, other.data_.bytes() + last, data_.room(last - first));
    data_.grown(last - first);
    for (; from < to; ++from, ++size_) {
      if (size_ % kStride == 0) starts_.push_back(static_cast<uint32_t>(at));
      at = next_at(data_.bytes(), at);
    }
    return true;
  }
  // Gives back what growing left unused, once the list is complete.
  void shrink_to_fit() {
    data_.shrink_to_fit();
    starts_.shrink_to_fit();
  }

  bool operator==(const Paragraphs& other) const {
    return size_ == other.size_ && data_.view() == other.data_.view();
  }

 private:
  static constexpr size_t kStride = 16;
  static constexpr size_t kMaxLengthBytes = 5;
  static constexpr size_t kShortText = 16;

  // Bytes that grow in place where the allocator can (a large block is remapped, not copied) and
  // whose room ahead is left untouched until written, so it costs no memory before it is used.
  class Bytes {
   public:
    Bytes() = default;
    Bytes(const Bytes& other) { assign(other.view()); }
    Bytes(Bytes&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    Bytes& operator=(Bytes other) noexcept {
      std::swap(data_, other.data_);
      std::swap(size_, other.size_);
      std::swap(capacity_, other.capacity_);
      return *this;
    }
    ~Bytes() { std::free(data_); }

    const char* bytes() const { return data_; }
    size_t size() const { return size_; }
    std::string_view view() const { return {data_, size_}; }
    // Where at least `extra` more bytes may be written, to be counted in with `grown`.
    char* room(size_t extra) {
      if (capacity_ - size_ < extra) reallocate(std::max(capacity_ * 2, size_ + extra));
      return data_ + size_;
    }
    void grown(size_t written) { size_ += written; }
    void shrink_to_fit() {
      if (capacity_ != size_) reallocate(size_);
    }

   private:
    void assign(std::string_view bytes) {
      reallocate(bytes.size());
      std::copy(bytes.begin(), bytes.end(), data_);
      size_ = bytes.size();
    }
    void reallocate(size_t capacity) {
      if (capacity == 0) {
        std::free(data_);
        data_ = nullptr;
      } else {
        auto* grown = static_cast<char*>(std::realloc(data_, capacity));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = grown;
      }
      capacity_ = capacity;
    }

    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
  };

  // Where the text at `index` starts; the end of the bytes for `size()`.
  size_t offset(size_t index) const {
    if (index == size_) return data_.size();
    size_t at = starts_[index / kStride];
    for (size_t skip = index % kStride; skip > 0; --skip)
      at = next_at(data_.bytes(), at);
    return at;
  }

  // A text's length is written in 7-bit groups, low first, the high bit set on all but the last.
  static size_t length_at(const char* data, size_t& at) {
    size_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(data[at++]);
      length |= static_cast<size_t>(byte & 0x7F) << shift;
      if (byte < 0x80) return length;
    }
  }
  static std::string_view text_at(const char* data, size_t at) {
    const size_t length = length_at(data, at);
    return {data + at, length};
  }
  static size_t next_at(const char* data, size_t at) {
    const size_t length = length_at(data, at);
    return at + length;
  }

  Bytes data_;
  std::vector<uint32_t> starts_;
  size_t size_ = 0;
};

}  // namespace zv_core::book_text
