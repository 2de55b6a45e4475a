/*
 * Converts reading positions to JSON, picks a session's current one and queues effects for later.
 */
#include "books/reader.hpp"

namespace zv_core::reader {

Json position_json(const bookshelf::ReadingPos& pos) {
  Json position = Json::object();
  position["ch"] = store::int_value(pos.ch);
  position["para"] = store::int_value(pos.para);
  position["seg"] = store::int_value(pos.seg);
  return position;
}

bookshelf::ReadingPos reading_position(const ReaderSession& session) {
  // The emptiness test must come first, since front() on an empty vector is undefined.
  return session.band.empty() ? session.next : session.band.front();
}

void push_band_state(ReaderSession& session) {
  session.effects.push_back(ReaderEffect::band_state);
}

}  // namespace zv_core::reader
