/*
 * Copies only an error's two texts into JSON; an unworded `system` code is dropped.
 */
#include "zv_core/base/result.hpp"

namespace zv_core {

Json failure_json(const Error& error) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["reason"] = error.reason;
  answer["message"] = error.message;
  return answer;
}

}  // namespace zv_core
