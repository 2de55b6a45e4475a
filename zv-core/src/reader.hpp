#pragma once
// The reading session's view of positions in a book.

#include "bookshelf.hpp"
#include "json.hpp"

namespace zv_core::reader {

// {"ch", "para", "seg"}: the keys of a book's reading position everywhere it is written.
Json position_json(const bookshelf::ReadingPos& pos);

}  // namespace zv_core::reader
