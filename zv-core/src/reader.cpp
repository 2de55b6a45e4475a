/*
 * Builds the JSON object of a reading position, passing each field through store::int_value.
 */
#include "reader.hpp"

namespace zv_core::reader {

Json position_json(const bookshelf::ReadingPos& pos) {
  Json position = Json::object();
  position["ch"] = store::int_value(pos.ch);
  position["para"] = store::int_value(pos.para);
  position["seg"] = store::int_value(pos.seg);
  return position;
}

}  // namespace zv_core::reader
