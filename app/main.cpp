// The main program: the shell on the main thread, the core on its own thread.

#include <cstdio>
#include <cstdlib>

#include "core/program_hooks.hpp"
#include "platform/application.hpp"

int main(int argc, char** argv) {
  const int status = zorvane::lib::run(argc, argv, zorvane::core::program_hooks());
  // The core thread is never joined: end without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}
