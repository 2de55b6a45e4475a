/*
 * Builds a generator whose state all copies of the returned function share, and scales raw draws
 * to reals: 1 << 63 gives 0.5.
 */
#include "core/random.hpp"

#include <memory>
#include <random>

namespace zorvane::engine {

RandomSource system_random_source() {
  std::random_device entropy;
  auto engine = std::make_shared<std::mt19937_64>((static_cast<uint64_t>(entropy()) << 32) ^
                                                  static_cast<uint64_t>(entropy()));
  return [engine] { return (*engine)(); };
}

double unit_from_bits(uint64_t bits) {
  return static_cast<double>(bits >> 11) * 0x1p-53;
}

}  // namespace zorvane::engine
