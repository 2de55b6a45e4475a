#pragma once
// The outside programs the benchmarks measure against. Python is always the system's, whose
// modules are the Debian packages scripts/deps installs: a python3 found first on PATH (a
// version manager's, a virtual environment's) may lack them or carry other versions. A missing
// reference stops the benchmark with one line naming it and its package, never with a figure
// measured against nothing.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace zv_bench {

inline constexpr const char* kSystemPython = "/usr/bin/python3";

struct Reference {
  std::string check;    // a shell command that succeeds when the reference is there
  std::string what;     // what is missing, as the line names it
  std::string package;  // the Debian package that brings it
};

// A module of the system's Python.
inline Reference python_module(const std::string& module, const std::string& package) {
  return {std::string(kSystemPython) + " -c 'import " + module + "'",
          "Python module " + module + " for " + kSystemPython, package};
}

// A program found on PATH.
inline Reference program(const std::string& name, const std::string& package) {
  return {"command -v " + name, "program " + name, package};
}

// Prints what the benchmark compares, then exits with status 2 at the first reference missing.
inline void require_references(const std::string& compares, std::initializer_list<Reference> all) {
  std::printf("compares: %s\n", compares.c_str());
  std::fflush(stdout);
  for (const Reference& reference : all) {
    if (std::system((reference.check + " >/dev/null 2>&1").c_str()) == 0) continue;
    std::fprintf(stderr, "reference missing: %s (Debian package %s; scripts/deps installs it)\n",
                 reference.what.c_str(), reference.package.c_str());
    std::exit(2);
  }
}

}  // namespace zv_bench
