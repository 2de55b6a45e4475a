#pragma once
// The bar on this system: a thin strip window along the bottom edge of the primary display, as
// high as a Touch Bar and kept above other windows (override-redirect), with the tray button
// "词" at its left end and the lane of flying cards filling the rest. Cards are drawn with
// Pango and Cairo: each text part once, into an image, which every frame only places.

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "card_text.hpp"
#include "controller.hpp"
#include "layer.hpp"

namespace zv_touchbar::lane {

inline constexpr const char* kTrayTitle = "词";
inline constexpr const char* kLaneLabel = "Zorvane 弹幕";

// Text ranges count UTF-16 units and Pango indexes UTF-8 bytes: every index is converted.
class PangoTypesetter : public controller::Typesetter {
 public:
  explicit PangoTypesetter(int scale);
  ~PangoTypesetter() override;
  PangoTypesetter(const PangoTypesetter&) = delete;
  PangoTypesetter& operator=(const PangoTypesetter&) = delete;

  double baseline() const override { return baseline_; }
  controller::TextLayer make_text_layer(const controller::CardText& text, double x,
                                        double baseline_y) override;
  double text_offset_at(const controller::CardText& text, size_t utf16_index) override;

 private:
  PangoLayout* make_layout(const controller::CardText& text) const;

  PangoContext* context_ = nullptr;
  int scale_ = 1;
  double baseline_ = 0;
};

class StripBar : public controller::Bar {
 public:
  StripBar();
  ~StripBar() override;
  StripBar(const StripBar&) = delete;
  StripBar& operator=(const StripBar&) = delete;

  // The lane forwards taps, size and window changes and the bar's visibility to it.
  void attach(std::weak_ptr<controller::Controller> controller);
  int scale() const;

  controller::CallOutcome present() override;
  controller::CallOutcome dismiss() override;
  controller::CallOutcome remove_tray_item() override;
  bool is_visible() const override { return visible_; }
  bool lane_has_window() const override;
  double lane_width() const override;
  double lane_screen_x() const override;
  void add_card(const std::shared_ptr<CardLayer>& layer) override;
  void remove_card(const std::shared_ptr<CardLayer>& layer) override;
  void layers_changed() override;

 private:
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_lane_changed(GtkWidget*, gpointer self);
  static void on_lane_allocated(GtkWidget*, GdkRectangle*, gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_touch(GtkWidget*, GdkEventTouch* event, gpointer self);
  static gboolean on_tick(GtkWidget*, GdkFrameClock* clock, gpointer self);

  std::shared_ptr<controller::Controller> controller() const { return controller_.lock(); }
  double frame_time() const;
  bool any_animating(double t) const;
  void run_frames();
  void draw(cairo_t* cr);
  void tap(double x);

  GtkWidget* window_ = nullptr;
  GtkWidget* tray_ = nullptr;
  GtkWidget* lane_ = nullptr;
  guint tick_ = 0;
  bool visible_ = false;
  std::vector<std::shared_ptr<CardLayer>> layers_;
  std::weak_ptr<controller::Controller> controller_;
};

}  // namespace zv_touchbar::lane
