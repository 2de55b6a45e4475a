#pragma once
// What the lane view keeps of one card, in the manner of a layer tree: where the card rests
// when no animation runs (its model position), the linear move in progress, and the fade-in of
// its rest text. The view derives every frame from these; the controller only changes them.

#include <memory>
#include <optional>

namespace zv_touchbar::lane {

// A text part drawn once, kept for the card's whole flight; the platform's drawing lives behind
// it.
class TextImage {
 public:
  virtual ~TextImage() = default;
};

struct PlacedText {
  std::shared_ptr<const TextImage> image;
  double x = 0;  // from the card's left edge
};

struct Move {
  double from = 0;
  double to = 0;
  double begin = 0;  // clock seconds
  double duration = 0;
};

struct Fade {
  double begin = 0;
  double duration = 0;
};

struct CardLayer {
  double width = 0;
  double model_x = 0;
  std::optional<Move> move;
  std::optional<PlacedText> main;
  std::optional<PlacedText> rest;
  std::optional<Fade> reveal;
  double rest_opacity = 1;

  // The x of the card's left edge as shown at time t.
  double x_at(double t) const;
  double rest_opacity_at(double t) const;
  bool animating_at(double t) const;
};

// The reveal's key frames: hidden for the first 34 % of the flight, fully shown from 42 % on.
double reveal_opacity(double fraction);

}  // namespace zv_touchbar::lane
