/*
 * Text is typeset into images once, and a strip window then places those images anew for every
 * frame. PangoTypesetter measures and draws a text part into a CairoTextImage, which travels
 * inside a CardLayer to StripBar::add_card. A tick callback queues draws while some card animates,
 * and draw() asks the layers where they are at the frame's time. GTK signals go the other way, to
 * the controller through a weak pointer, so nothing is delivered before attach() or after the
 * controller is gone. Layer times must be monotonic seconds, the scale frames are timed by.
 */
#include "lane.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace zv_touchbar::lane {

namespace {

constexpr const char* kFontFamily = "Sans";
constexpr const char* kNoDisplay = "no display to present on";
// The selectors match the widget names set in the StripBar constructor, so both must change
// together. The zero minimum sizes keep a theme's button size from stretching the strip.
constexpr const char* kStyle = R"(
#zv-strip { background-color: #000000; }
#zv-tray { background-image: none; background-color: #3a3a3c; color: #ffffff; border: none;
  border-radius: 6px; box-shadow: none; text-shadow: none; min-height: 0; min-width: 0;
  padding: 0 12px; margin: 2px 4px; font-size: 15px; }
)";

// A text part drawn once into an image; the first frame copies it into a surface like the
// window's, so later frames only composite it.
class CairoTextImage : public TextImage {
 public:
  // Takes over the caller's reference to the image. The value top is the distance from the lane's
  // top edge down to the image.
  CairoTextImage(cairo_surface_t* image, double top) : image_(image), top_(top) {}
  ~CairoTextImage() override {
    cairo_surface_destroy(image_);
    if (on_screen_ != nullptr) cairo_surface_destroy(on_screen_);
  }
  CairoTextImage(const CairoTextImage&) = delete;
  CairoTextImage& operator=(const CairoTextImage&) = delete;

  // The copy is made here because a target to match exists only while drawing. Hidden rest text
  // returns before that, so its copy waits until the fade-in has begun.
  void paint(cairo_t* cr, double x, double alpha) const {
    if (alpha <= 0) return;
    if (on_screen_ == nullptr) on_screen_ = copy_like(cairo_get_target(cr));
    cairo_set_source_surface(cr, on_screen_, x, top_);
    if (alpha >= 1) {
      cairo_paint(cr);
    } else {
      cairo_paint_with_alpha(cr, alpha);
    }
  }

 private:
  cairo_surface_t* copy_like(cairo_surface_t* target) const {
    double sx = 1;
    double sy = 1;
    cairo_surface_get_device_scale(image_, &sx, &sy);
    const int width = cairo_image_surface_get_width(image_);
    const int height = cairo_image_surface_get_height(image_);
    // A similar surface inherits the target's device scale, so its size is given in points: an
    // image 104 pixels wide at scale 2 asks for 52.
    cairo_surface_t* copy =
        cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA,
                                     static_cast<int>(width / sx), static_cast<int>(height / sy));
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, image_, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return copy;
  }

  cairo_surface_t* image_;
  double top_;
  mutable cairo_surface_t* on_screen_ = nullptr;
};

// The caller frees the result. An absolute size is in device units, so 16 stays 16 whatever the
// screen's DPI setting.
PangoFontDescription* font_for(const controller::TextLook& look) {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, kFontFamily);
  pango_font_description_set_absolute_size(font, look.size * PANGO_SCALE);
  pango_font_description_set_weight(font,
                                    look.semibold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
  return font;
}

// Maps 0..1 to Pango's 0..65535: 0.5 gives 32767.5, rounded to 32768. Clamping comes first because
// a value above 1 would not fit the 16-bit result.
guint16 color_channel(double value) {
  return static_cast<guint16>(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
}

// Pango reads both indexes as UTF-8 byte offsets, the end excluded. The list takes ownership of
// the attribute, so callers must not free it.
void add_attribute(PangoAttrList* list, PangoAttribute* attribute, const controller::TextRun& run) {
  attribute->start_index = static_cast<guint>(run.start);
  attribute->end_index = static_cast<guint>(run.end);
  pango_attr_list_insert(list, attribute);
}

PangoAttrList* attributes_for(const controller::CardText& text) {
  PangoAttrList* list = pango_attr_list_new();
  for (const controller::TextRun& run : text.runs) {
    PangoFontDescription* font = font_for(run.look);
    add_attribute(list, pango_attr_font_desc_new(font), run);
    // The attribute holds its own copy of the description, so this one can go at once.
    pango_font_description_free(font);
    const controller::Rgba& color = run.look.color;
    add_attribute(list,
                  pango_attr_foreground_new(color_channel(color.red), color_channel(color.green),
                                            color_channel(color.blue)),
                  run);
    // A Pango foreground colour carries no alpha, so opacity needs a second attribute over the
    // same range.
    add_attribute(list, pango_attr_foreground_alpha_new(color_channel(color.alpha)), run);
    // The language can decide which glyph forms a Han character gets; an untagged run keeps the
    // context's language.
    if (!run.lang.empty()) {
      add_attribute(list, pango_attr_language_new(pango_language_from_string(run.lang.c_str())),
                    run);
    }
  }
  return list;
}

}  // namespace

PangoTypesetter::PangoTypesetter(int scale)
    : context_(pango_font_map_create_context(pango_cairo_font_map_get_default())),
      scale_(std::max(scale, 1)) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  // With metrics hinting off, advances stay fractional instead of being rounded to whole pixels,
  // which would shift measured offsets.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  // The front's box, ascender to descender, centred in the lane.
  PangoFontDescription* front = font_for({16, true, {}});
  PangoFontMetrics* metrics = pango_context_get_metrics(context_, front, nullptr);
  const double ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
  const double descent = -pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE);
  // The descent is negative here, so ascent - descent is the full box. In a card 30 high, ascent
  // 15 and descent -5 leave (30 - 20) / 2 = 5 below the box, which puts the baseline 10 above the
  // bottom edge.
  baseline_ = (controller::kCardHeight - (ascent - descent)) / 2 - descent;
  pango_font_metrics_unref(metrics);
  pango_font_description_free(front);
}

PangoTypesetter::~PangoTypesetter() {
  g_object_unref(context_);
}

// The caller must unref the layout. Measuring and drawing both come through here, so an offset
// from text_offset_at() agrees with the image of the same text.
PangoLayout* PangoTypesetter::make_layout(const controller::CardText& text) const {
  PangoLayout* layout = pango_layout_new(context_);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_text(layout, text.text.data(), static_cast<int>(text.text.size()));
  PangoAttrList* list = attributes_for(text);
  pango_layout_set_attributes(layout, list);
  pango_attr_list_unref(list);
  return layout;
}

controller::TextLayer PangoTypesetter::make_text_layer(const controller::CardText& text, double x,
                                                       double baseline_y) {
  PangoLayout* layout = make_layout(text);
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  const double width = logical.width / double(PANGO_SCALE);
  const double ascent = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
  const double descent = logical.height / double(PANGO_SCALE) - ascent;
  const double height = std::ceil(ascent + descent);
  // The two spare points give ink that runs past the logical width some room before the image's
  // edge cuts it.
  const double image_width = std::ceil(width) + 2;
  // Placed so that the baseline, `ascent` below the image's top, falls at baseline_y above the
  // lane's bottom edge, on a half point.
  const double bottom = std::round(2 * (baseline_y - (height - ascent))) / 2;
  // Cairo counts y downwards from the top while bottom counts upwards, hence the flip.
  const double top = controller::kCardHeight - (bottom + height);

  cairo_surface_t* image =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(image_width * scale_),
                                 static_cast<int>(height * scale_));
  // The surface is sized in pixels, but with the device scale set the layout is drawn in points.
  cairo_surface_set_device_scale(image, scale_, scale_);
  cairo_t* cr = cairo_create(image);
  pango_cairo_show_layout(cr, layout);
  cairo_destroy(cr);
  g_object_unref(layout);
  // The reported width leaves out the two spare points, so they do not affect the card's layout.
  // The image surface now belongs to the CairoTextImage.
  return {PlacedText{std::make_shared<CairoTextImage>(image, top), x}, std::ceil(width)};
}

double PangoTypesetter::text_offset_at(const controller::CardText& text, size_t utf16_index) {
  PangoLayout* layout = make_layout(text);
  const size_t byte = controller::utf8_index(text.text, utf16_index);
  int x = 0;
  // An index at or past the end has no character to ask about, so the text's full width is the
  // answer.
  if (byte >= text.text.size()) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    x = logical.width;
  } else {
    // FALSE asks for the character's leading edge. In "词a", UTF-16 index 1 is byte 3, and the
    // result is where "a" begins.
    pango_layout_line_index_to_x(pango_layout_get_line_readonly(layout, 0), static_cast<int>(byte),
                                 FALSE, &x);
  }
  g_object_unref(layout);
  return x / double(PANGO_SCALE);
}

StripBar::StripBar() {
  window_ = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_set_name(window_, "zv-strip");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  tray_ = gtk_button_new_with_label(kTrayTitle);
  gtk_widget_set_name(tray_, "zv-tray");
  gtk_widget_set_can_focus(tray_, FALSE);
  lane_ = gtk_drawing_area_new();
  gtk_widget_set_hexpand(lane_, TRUE);
  // A drawing area does not receive presses or touches unless it asks for them.
  gtk_widget_add_events(lane_, GDK_BUTTON_PRESS_MASK | GDK_TOUCH_MASK);
  AtkObject* accessible = gtk_widget_get_accessible(lane_);
  atk_object_set_role(accessible, ATK_ROLE_PANEL);
  atk_object_set_name(accessible, kLaneLabel);
  gtk_box_pack_start(GTK_BOX(row), tray_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), lane_, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), row);
  // Only the contents are shown; the window itself stays hidden until present().
  gtk_widget_show_all(row);

  g_signal_connect(window_, "map-event", G_CALLBACK(on_map_event), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(on_unmap_event), this);
  g_signal_connect(lane_, "map", G_CALLBACK(on_lane_changed), this);
  g_signal_connect(lane_, "unmap", G_CALLBACK(on_lane_changed), this);
  g_signal_connect(lane_, "size-allocate", G_CALLBACK(on_lane_allocated), this);
  g_signal_connect(lane_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(lane_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(lane_, "touch-event", G_CALLBACK(on_touch), this);
}

// The handlers and the tick callback hold a raw pointer to this object. They go first because
// destroying a mapped window emits unmap signals that would otherwise call back into it.
StripBar::~StripBar() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(lane_, this);
  if (tick_ != 0) gtk_widget_remove_tick_callback(lane_, tick_);
  gtk_widget_destroy(window_);
}

void StripBar::attach(std::weak_ptr<controller::Controller> controller) {
  controller_ = std::move(controller);
}

int StripBar::scale() const {
  return gtk_widget_get_scale_factor(window_);
}

// Success means only that showing was requested. is_visible() turns true later, when the map event
// arrives. Calling this again places the strip anew on the current monitor.
controller::CallOutcome StripBar::present() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; the first one then serves.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return {true, kNoDisplay};
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int height = static_cast<int>(controller::kCardHeight);
  gtk_widget_set_size_request(window_, area.width, height);
  // The strip's bottom edge meets the monitor's: on one 1080 high at y 0, a height of 30 gives y
  // 1050. Adding area.x and area.y matters when the monitor is not at the origin.
  gtk_window_move(GTK_WINDOW(window_), area.x, area.y + area.height - height);
  gtk_widget_show(window_);
  return {};
}

controller::CallOutcome StripBar::dismiss() {
  gtk_widget_hide(window_);
  return {};
}

// The lane expands into the freed space, and its new allocation triggers another stability check.
// present() does not bring the button back.
controller::CallOutcome StripBar::remove_tray_item() {
  gtk_widget_hide(tray_);
  return {};
}

bool StripBar::lane_has_window() const {
  return gtk_widget_get_mapped(lane_);
}

double StripBar::lane_width() const {
  return gtk_widget_get_allocated_width(lane_);
}

// Adds the lane's offset inside the strip, which depends on the tray button, to the window's
// origin on the screen. Before the window is realized the origin counts as 0.
double StripBar::lane_screen_x() const {
  int window_x = 0;
  int window_y = 0;
  if (GdkWindow* window = gtk_widget_get_window(window_)) {
    gdk_window_get_origin(window, &window_x, &window_y);
  }
  int lane_x = 0;
  int lane_y = 0;
  gtk_widget_translate_coordinates(lane_, window_, 0, 0, &lane_x, &lane_y);
  return window_x + lane_x;
}

void StripBar::add_card(const std::shared_ptr<CardLayer>& layer) {
  // Windows mapped since the strip came up would cover it; no window manager restacks it.
  if (GdkWindow* window = gtk_widget_get_window(window_)) gdk_window_raise(window);
  // Cards are drawn in this order, so a later one covers an earlier one where they overlap.
  layers_.push_back(layer);
  layers_changed();
}

void StripBar::remove_card(const std::shared_ptr<CardLayer>& layer) {
  std::erase(layers_, layer);
  // A held lane runs no frames, so the removed card would stay on screen without this draw.
  gtk_widget_queue_draw(lane_);
}

void StripBar::layers_changed() {
  gtk_widget_queue_draw(lane_);
  run_frames();
}

// The frame clock shares its time base with g_get_monotonic_time(), in microseconds: 2500000
// becomes 2.5 seconds. The fallback serves while the lane has no clock yet.
double StripBar::frame_time() const {
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(lane_)) {
    return static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / 1e6;
  }
  return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

bool StripBar::any_animating(double t) const {
  return std::any_of(layers_.begin(), layers_.end(), [t](const std::shared_ptr<CardLayer>& layer) {
    return layer->animating_at(t);
  });
}

// Frames run only while some card moves or fades; a held or empty lane costs nothing.
void StripBar::run_frames() {
  // A nonzero tick_ means a callback is already running, and a second one would lose the first
  // one's id.
  if (tick_ != 0 || !any_animating(static_cast<double>(g_get_monotonic_time()) / 1e6)) return;
  tick_ = gtk_widget_add_tick_callback(lane_, on_tick, this, nullptr);
}

gboolean StripBar::on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer self) {
  auto* bar = static_cast<StripBar*>(self);
  // The draw is queued before the check, so the frame in which the last animation ends still shows
  // the cards at rest.
  gtk_widget_queue_draw(widget);
  const double t = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / 1e6;
  if (bar->any_animating(t)) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE makes GTK drop the callback. A stale id here would keep run_frames()
  // from ever starting again.
  bar->tick_ = 0;
  return G_SOURCE_REMOVE;
}

void StripBar::draw(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  // One time for the whole frame keeps the cards in step with each other.
  const double t = frame_time();
  const double width = lane_width();
  for (const std::shared_ptr<CardLayer>& layer : layers_) {
    // Whole device pixels keep the text sharp while it moves.
    const double x = std::round(layer->x_at(t));
    // A card touching an edge from outside shows nothing: 200 wide at x -200 ends exactly at 0 and
    // is skipped.
    if (x >= width || x + layer->width <= 0) continue;
    if (layer->main) {
      // The unchecked cast relies on the layer's images coming from PangoTypesetter; another
      // TextImage here would be undefined behaviour.
      static_cast<const CairoTextImage&>(*layer->main->image).paint(cr, x + layer->main->x, 1);
    }
    if (layer->rest) {
      static_cast<const CairoTextImage&>(*layer->rest->image)
          .paint(cr, x + layer->rest->x, layer->rest_opacity_at(t));
    }
  }
}

void StripBar::tap(double x) {
  if (auto owner = controller()) owner->handle_tap(x);
}

gboolean StripBar::on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* bar = static_cast<StripBar*>(self);
  // The flag changes before the controller is told, so that is_visible() already gives the new
  // state during the call.
  bar->visible_ = true;
  if (auto owner = bar->controller()) owner->visible_changed();
  return FALSE;
}

gboolean StripBar::on_unmap_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* bar = static_cast<StripBar*>(self);
  bar->visible_ = false;
  if (auto owner = bar->controller()) owner->visible_changed();
  return FALSE;
}

void StripBar::on_lane_changed(GtkWidget*, gpointer self) {
  if (auto owner = static_cast<StripBar*>(self)->controller()) owner->check_lane_stability();
}

// The size-allocate signal passes an extra rectangle, so it needs a handler with its own
// signature.
void StripBar::on_lane_allocated(GtkWidget* widget, GdkRectangle*, gpointer self) {
  on_lane_changed(widget, self);
}

gboolean StripBar::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<StripBar*>(self)->draw(cr);
  return TRUE;
}

gboolean StripBar::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // GTK also sends separate double and triple click events after the plain presses; ignoring them
  // keeps it at one tap per press.
  if (event->type == GDK_BUTTON_PRESS) static_cast<StripBar*>(self)->tap(event->x);
  return TRUE;
}

gboolean StripBar::on_touch(GtkWidget*, GdkEventTouch* event, gpointer self) {
  // Only the start of a touch is a tap; its moves and end are swallowed.
  if (event->type == GDK_TOUCH_BEGIN) static_cast<StripBar*>(self)->tap(event->x);
  return TRUE;
}

}  // namespace zv_touchbar::lane
