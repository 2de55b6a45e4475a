// The main program: the shell on the main thread, the core on its own thread.

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "program/gateway_settings.hpp"
#include "program/hooks.hpp"
#include "program/startup.hpp"

namespace {

// glibc's default, held fixed: left to itself the threshold rises to the size of the largest
// buffer freed (a save of a large library), and later buffers up to that size are carved from
// the heap, whose touched pages the trim after a save did not always give back.
constexpr int kMmapThreshold = 128 * 1024;

}  // namespace

int main(int argc, char** argv) {
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  const int status = zorvane::program::run(
      argc, argv, zorvane::program::hooks(zorvane::ai_gateway::load_config()));
  // The core thread is never joined: end without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}
