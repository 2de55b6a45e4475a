#pragma once
// Texts kept packed in one buffer, each after its length: a book of millions of short paragraphs
// costs its text and little more than a byte a paragraph, never an allocation and a string
// object each, and growing the list copies bytes, not strings. Where every sixteenth text starts
// is kept, so finding one by its index reads at most fifteen lengths.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <span>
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

  // Where every kStride-th text starts is kept: a range whose ends are multiples of it, or the
  // end of the list, is found at once.
  static constexpr size_t kStride = 16;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](size_t index) const { return text_at(data_.bytes(), offset(index)); }
  std::string_view back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return {data_.bytes(), 0}; }
  iterator end() const { return {data_.bytes(), data_.size()}; }
  // The texts from `index` on, in order.
  iterator from(size_t index) const { return {data_.bytes(), offset(index)}; }

  // The total length of the texts `first` to `last` when their bytes as stored, looked at eight
  // at a time, show that each is ASCII and shorter than 128 bytes (its length then took one
  // byte); nothing otherwise, and the caller measures them one by one. A book of millions of
  // short texts is measured at the cost of its bytes, not of a step per text.
  std::optional<size_t> short_ascii_length(size_t first, size_t last) const {
    const size_t begin = offset(first);
    const size_t end = offset(last);
    const char* const bytes = data_.bytes();
    uint64_t seen = 0;
    size_t at = begin;
    for (; at + sizeof seen <= end; at += sizeof seen) {
      uint64_t word = 0;
      std::memcpy(&word, bytes + at, sizeof word);
      seen |= word;
    }
    for (; at < end; ++at)
      seen |= static_cast<unsigned char>(bytes[at]);
    if ((seen & 0x8080808080808080u) != 0) return std::nullopt;
    return end - begin - (last - first);
  }

  // Adds texts one after another at less cost than push_back: where the list ends is held here
  // rather than written back after each text, which counts in a book of millions of short
  // paragraphs. The list holds its texts once the appender is gone, and is left alone till then.
  class Appender {
   public:
    explicit Appender(Paragraphs& list)
        : list_(list),
          base_(list.data_.data()),
          used_(list.data_.size()),
          capacity_(list.usable_room()),
          count_(list.size_) {}
    ~Appender() {
      list_.data_.grown(used_ - list_.data_.size());
      list_.size_ = count_;
    }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // False, and nothing added, when the list would pass kMaxBytes.
    bool push_back(std::string_view text) {
      if ((count_ % kStride == 0 || capacity_ - used_ < kMaxLengthBytes + text.size()) &&
          !make_room(text.size()))
        return false;
      // Read before the text is written, since a write of bytes may change any of them as far as
      // the compiler knows.
      const size_t used = used_;
      char* const start = base_ + used;
      ++count_;
      used_ = used + static_cast<size_t>(write_text(start, text) - start);
      return true;
    }

    // Room for texts of up to `bytes` in all, none of them 128 bytes long, added by Shorts with
    // no check of their own; false, and nothing changed, when the list would pass kMaxBytes.
    bool room_for_short(size_t bytes) {
      return capacity_ - used_ >= kShortRoom + 2 * bytes || grow_for_short(bytes);
    }
    // Texts shorter than 128 bytes, at most kMaxShorts of them, added one after another after
    // room_for_short for all of them. Where the next goes is all that is held while they are
    // written, in a register, so a book of millions of short paragraphs is written at the cost
    // of its bytes. The appender holds them once this is gone, and is left alone till then.
    class Shorts {
     public:
      static constexpr size_t kMaxShorts = 32;

      explicit Shorts(Appender& appender)
          : appender_(appender), out_(appender.base_ + appender.used_) {}
      // Inlined, so that what it holds is never in memory where a text's bytes could be.
      [[gnu::always_inline]] ~Shorts() { appender_.shorts_written(out_, count_); }
      Shorts(const Shorts&) = delete;
      Shorts& operator=(const Shorts&) = delete;

      // The 64 bytes from `text` on may be read: they are copied as a fixed stretch, with no
      // branch on the length of a short text.
      void push(const char* text, size_t n) {
        *out_ = static_cast<char>(n);
        std::memcpy(out_ + 1, text, 16);
        if (n > 16) std::memcpy(out_ + 17, text + 16, 48);
        out_ += n + 1;
        ++count_;
      }

      // The bytes of the texts added so far, without their lengths: as many as the texts' UTF-16
      // units where they are ASCII, counted once here rather than for each.
      size_t text_bytes() const {
        return static_cast<size_t>(out_ - (appender_.base_ + appender_.used_)) - count_;
      }

     private:
      Appender& appender_;
      char* out_;
      size_t count_ = 0;
    };

    // Adds the texts in order with one check of the list's limit and of room for all of them,
    // where the list ends kept in locals that no write of a text's bytes can change: a run of
    // short texts costs little more than its bytes. False when the list would pass kMaxBytes,
    // with the texts before the one that would pass it added.
    bool push_back(std::span<const std::string_view> texts) {
      size_t most = texts.size() * kMaxLengthBytes;
      for (const std::string_view text : texts)
        most += text.size();
      if (most > kMaxBytes - used_)
        return std::all_of(texts.begin(), texts.end(),
                           [this](std::string_view text) { return push_back(text); });
      if (capacity_ - used_ < most) reserve(most);
      char* const base = base_;
      char* out = base + used_;
      size_t count = count_;
      for (const std::string_view text : texts) {
        if (count % kStride == 0) list_.starts_.push_back(static_cast<uint32_t>(out - base));
        ++count;
        out = write_text(out, text);
      }
      used_ = static_cast<size_t>(out - base);
      count_ = count;
      return true;
    }

   private:
    // What Shorts may write past its texts.
    static constexpr size_t kShortRoom = 64;

    // Counts in `count` short texts written up to `end`, keeping the starts of those that fall
    // on the stride, found by their one-byte lengths.
    void shorts_written(const char* end, size_t count) {
      const size_t first = (count_ + kStride - 1) / kStride * kStride;
      if (first < count_ + count) keep_short_starts(first, count_ + count);
      used_ = static_cast<size_t>(end - base_);
      count_ += count;
    }
    [[gnu::noinline]] void keep_short_starts(size_t first, size_t last) {
      size_t at = used_;
      for (size_t index = count_; index < first; ++index)
        at += 1 + static_cast<unsigned char>(base_[at]);
      for (size_t index = first; index < last; ++index) {
        if (index % kStride == 0) list_.starts_.push_back(static_cast<uint32_t>(at));
        at += 1 + static_cast<unsigned char>(base_[at]);
      }
    }

    // Room for `bytes` more, the list's limit already checked.
    [[gnu::noinline]] void reserve(size_t bytes) {
      list_.data_.grown(used_ - list_.data_.size());
      list_.data_.room(bytes);
      base_ = list_.data_.data();
      capacity_ = list_.usable_room();
    }

    [[gnu::noinline]] bool grow_for_short(size_t bytes) {
      if (kShortRoom + 2 * bytes > kMaxBytes - used_) return false;
      reserve(kShortRoom + 2 * bytes);
      return capacity_ - used_ >= kShortRoom + 2 * bytes;
    }

    // What only some texts ask before they are written: a check of the list's limit, a start
    // kept, more room. Apart from push_back, which is then small enough to be inlined where
    // millions of texts are added.
    [[gnu::noinline]] bool make_room(size_t text) {
      if (text + kMaxLengthBytes > kMaxBytes - used_) return false;
      if (count_ % kStride == 0) list_.starts_.push_back(static_cast<uint32_t>(used_));
      if (capacity_ - used_ < kMaxLengthBytes + text) reserve(kMaxLengthBytes + text);
      return true;
    }

    Paragraphs& list_;
    char* base_;
    size_t used_;
    size_t capacity_;
    size_t count_;
  };

  // False, and nothing added, when the list would pass kMaxBytes.
  bool push_back(std::string_view text) {
    if (text.size() + kMaxLengthBytes > kMaxBytes - data_.size()) return false;
    if (size_ % kStride == 0) starts_.push_back(static_cast<uint32_t>(data_.size()));
    char* const start = data_.room(kMaxLengthBytes + text.size());
    data_.grown(static_cast<size_t>(write_text(start, text) - start));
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
  // Room for texts of `bytes` in all, left untouched until they are written.
  void reserve(size_t bytes) { data_.room(std::min(bytes, kMaxBytes - data_.size())); }
  // Gives back what growing left unused, once the list is complete.
  void shrink_to_fit() {
    data_.shrink_to_fit();
    starts_.shrink_to_fit();
  }

  bool operator==(const Paragraphs& other) const {
    return size_ == other.size_ && data_.view() == other.data_.view();
  }

 private:
  static constexpr size_t kMaxLengthBytes = 5;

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
    char* data() { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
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

  // Writes the text after its length at `out`; where the next one goes.
  static char* write_text(char* out, std::string_view text) {
    size_t rest = text.size();
    for (; rest >= 0x80; rest >>= 7)
      *out++ = static_cast<char>(0x80 | (rest & 0x7F));
    *out++ = static_cast<char>(rest);
    copy_text(text, out);
    return out + text.size();
  }
  // A short text is copied in place as two stretches of a fixed width that may overlap: a book
  // of millions of them would spend its time in calls, or in loops, that copy a few bytes each.
  static void copy_text(std::string_view text, char* out) {
    const char* const in = text.data();
    const size_t n = text.size();
    if (n < sizeof(uint32_t)) {
      if (n >= sizeof(uint16_t)) {
        copy_ends<uint16_t>(in, n, out);
      } else if (n == 1) {
        *out = *in;
      }
    } else if (n < sizeof(uint64_t)) {
      copy_ends<uint32_t>(in, n, out);
    } else if (n <= 2 * sizeof(uint64_t)) {
      copy_ends<uint64_t>(in, n, out);
    } else {
      std::memcpy(out, in, n);
    }
  }
  // The first and the last `Word` of `n` bytes, n being at most twice its width.
  template <class Word>
  static void copy_ends(const char* in, size_t n, char* out) {
    Word first;
    Word last;
    std::memcpy(&first, in, sizeof first);
    std::memcpy(&last, in + n - sizeof last, sizeof last);
    std::memcpy(out, &first, sizeof first);
    std::memcpy(out + n - sizeof last, &last, sizeof last);
  }

  // The bytes an appender may fill without a check of kMaxBytes.
  size_t usable_room() const { return std::min(data_.capacity(), kMaxBytes); }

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
