#pragma once
// The elements of one name in a part of a ZIP archive, scanned as the part is inflated, so that
// a large part is never held whole: what the element scan finds in the part's text decoded and
// with its tag prefixes removed.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "zv_core/base/text.hpp"
#include "zv_core/formats/encoding.hpp"
#include "zv_core/formats/xml_scan.hpp"
#include "zv_core/formats/zip.hpp"

namespace zv_core::formats {

// Large parts are scanned as they are inflated, through a buffer of this size, so that they are
// never held whole; a small one keeps the buffers of a part's reading to a few fresh pages.
inline constexpr size_t kPartPiece = 65536;

// The elements of a part that arrives in pieces: what for_each_element visits in the part's
// text decoded and with its tag prefixes removed. A part in UTF-8, the usual case, is decoded and
// scanned piece by piece; any other encoding is gathered and decoded whole.
template <class Visit>
class ElementStream {
 public:
  ElementStream(std::string_view open, std::string_view close, Visit visit)
      : open_(open), close_(close), visit_(std::move(visit)) {}

  void take(std::string_view piece) {
    if (started_) {
      if (whole_) {
        raw_.append(piece);
      } else {
        add(piece);
      }
      return;
    }
    raw_.append(piece);
    if (raw_.size() < kEncodingHead) return;
    start();
    if (whole_) return;
    const std::string head = std::move(raw_);
    raw_.clear();
    add(head);
  }

  void finish() {
    if (!started_) start();
    if (whole_) {
      text_ = decode_xml_bytes(std::move(raw_));
      strip_tag_prefixes(text_);
    } else {
      const size_t from = text_.size();
      text_.append(raw_);
      decode_from(from);
    }
    for_each_element(text_, open_, close_, visit_);
  }

 private:
  // Decides the encoding from the head, and drops the byte-order marks a UTF-8 part may start
  // with, as decoding the whole part would.
  void start() {
    started_ = true;
    whole_ = xml_encoding(raw_) != "utf-8";
    for (int mark = 0; mark < 2 && !whole_ && raw_.starts_with("\xEF\xBB\xBF"); ++mark)
      raw_.erase(0, 3);
  }

  // A "<" begins a tag and a character, so the bytes before the last one decode alone; the
  // bytes from it on wait for the next piece. They go straight into the text, which is mended
  // in place in the rare case that they are not valid UTF-8.
  void add(std::string_view piece) {
    const size_t cut = piece.rfind('<');
    if (cut == std::string_view::npos) {
      raw_.append(piece);
      return;
    }
    const size_t from = text_.size();
    text_.append(raw_).append(piece.substr(0, cut));
    raw_.assign(piece.substr(cut));
    decode_from(from);
    if (text_.size() >= wait_until_) scan();
  }

  void decode_from(size_t from) {
    const std::string_view added = std::string_view(text_).substr(from);
    if (!text::is_valid_utf8(added)) {
      std::string valid = text::sanitize_utf8(added);
      text_.resize(from);
      text_.append(valid);
    }
    strip_tag_prefixes(text_, from);
  }

  void scan() {
    text_.erase(0, for_each_ended_element(text_, open_, close_, visit_));
    // An element still open is scanned again only once its text has doubled, so that a part
    // whose closing tag never comes is not scanned over and over.
    wait_until_ = 2 * text_.size();
  }

  std::string_view open_, close_;
  Visit visit_;
  std::string raw_;   // bytes not yet decoded
  std::string text_;  // decoded text not yet scanned
  size_t wait_until_ = 0;
  bool started_ = false;
  bool whole_ = false;
};

// Streams the part at `path` into `visit` element by element: true when the part exists.
template <class Visit>
Result<bool> read_part_elements(ZipArchive& archive, std::string_view path, std::string_view open,
                                std::string_view close, Visit visit) {
  ElementStream<Visit> stream(open, close, std::move(visit));
  Result<bool> read = read_entry_pieces(archive, path, kPartPiece,
                                        [&](std::string_view piece) { stream.take(piece); });
  if (read && *read) stream.finish();
  return read;
}

}  // namespace zv_core::formats
