#pragma once
// Window benchmarks stop with one clear line when no display is there, instead of failing deep
// inside GTK.

#include <gtk/gtk.h>

#include <cstdio>

namespace zv_bench {

inline bool open_display() {
  if (gtk_init_check(nullptr, nullptr)) return true;
  std::fprintf(stderr, "no display: run under scripts/with-display\n");
  return false;
}

}  // namespace zv_bench
