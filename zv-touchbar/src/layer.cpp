/*
 * Computes a card's position and rest opacity from the time alone, without stored progress, so a
 * frame can be late or skipped without error.
 */
#include "layer.hpp"

namespace zv_touchbar::lane {

namespace {

constexpr double kHiddenUntil = 0.34;
constexpr double kShownFrom = 0.42;

// Also true before begin, so a waiting animation keeps frames running.
bool running(double begin, double duration, double t) {
  return t < begin + duration;
}

}  // namespace

double CardLayer::x_at(double t) const {
  if (!move || !running(move->begin, move->duration, t)) return model_x;
  if (t <= move->begin || move->duration <= 0) return move->from;
  // From 100 to 0 over 4 seconds, one second in gives 75.
  return move->from + (move->to - move->from) * (t - move->begin) / move->duration;
}

double CardLayer::rest_opacity_at(double t) const {
  if (!reveal || !running(reveal->begin, reveal->duration, t) || reveal->duration <= 0) {
    return rest_opacity;
  }
  return reveal_opacity((t - reveal->begin) / reveal->duration);
}

bool CardLayer::animating_at(double t) const {
  return (move && running(move->begin, move->duration, t)) ||
         (reveal && running(reveal->begin, reveal->duration, t));
}

double reveal_opacity(double fraction) {
  if (fraction <= kHiddenUntil) return 0;
  if (fraction >= kShownFrom) return 1;
  // At 0.38 this gives 0.04 / 0.08, half opacity.
  return (fraction - kHiddenUntil) / (kShownFrom - kHiddenUntil);
}

}  // namespace zv_touchbar::lane
