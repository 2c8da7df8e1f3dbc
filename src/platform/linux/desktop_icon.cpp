#include "platform/desktop_icon.h"

#include <cairo.h>

#include <algorithm>
#include <memory>

#include "core/files.h"
#include "core/icns.h"

namespace tvx::platform {
namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

Surface noSurface() { return Surface(nullptr, cairo_surface_destroy); }

struct Reading {
  std::string_view data;
  std::size_t at = 0;
};

cairo_status_t readChunk(void* closure, unsigned char* buf, unsigned int len) {
  auto* r = static_cast<Reading*>(closure);
  if (r->data.size() - r->at < len) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(r->data.data() + r->at, len, buf);
  r->at += len;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t writeChunk(void* closure, const unsigned char* buf, unsigned int len) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(buf), len);
  return CAIRO_STATUS_SUCCESS;
}

Surface decodePng(std::string_view png) {
  Reading r{png};
  Surface s(cairo_image_surface_create_from_png_stream(readChunk, &r), cairo_surface_destroy);
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return noSurface();
  return s;
}

// The largest image of an icon file, or the file itself when it is a PNG.
Surface loadIcon(const std::string& path) {
  auto bytes = files::read(path);
  if (!bytes) return noSurface();
  if (bytes->starts_with("\x89PNG")) return decodePng(*bytes);
  auto elements = icns::read(*bytes);
  if (!elements) return noSurface();
  Surface best = noSurface();
  int bestWidth = 0;
  for (const auto& e : *elements) {
    if (!e.data.starts_with("\x89PNG")) continue;
    Surface s = decodePng(e.data);
    if (s && cairo_image_surface_get_width(s.get()) > bestWidth) {
      bestWidth = cairo_image_surface_get_width(s.get());
      best = std::move(s);
    }
  }
  return best;
}

// Draws `src` scaled to fill the whole square of `size`.
void fill(cairo_t* cr, cairo_surface_t* src, int size) {
  const int w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
  if (w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_scale(cr, static_cast<double>(size) / w, static_cast<double>(size) / h);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_paint(cr);
  cairo_restore(cr);
}

std::string encode(cairo_surface_t* s) {
  std::string png;
  if (cairo_surface_write_to_png_stream(s, writeChunk, &png) != CAIRO_STATUS_SUCCESS) return "";
  return png;
}

}  // namespace

int tvx_desktop_icon(const char* appIcon, const char* letter, const char* out, int size) {
  if (!out || size <= 0) return 0;
  Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size), cairo_surface_destroy);
  if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) return 0;
  Context cr(cairo_create(canvas.get()), cairo_destroy);
  cairo_save(cr.get());

  if (appIcon) {
    if (Surface icon = loadIcon(appIcon)) fill(cr.get(), icon.get(), size);
  }

  // The badge sits in the lower-right corner, 2 % of the side from both edges.
  const double S = size, D = 0.5 * S, margin = 0.02 * S;
  const double left = S - D - margin, top = S - margin - D;
  const double cx = left + D / 2, cy = top + D / 2;
  cairo_new_path(cr.get());
  cairo_arc(cr.get(), cx, cy, D / 2, 0, 2 * 3.14159265358979323846);
  cairo_set_source_rgb(cr.get(), 255 / 255.0, 154 / 255.0, 77 / 255.0);
  cairo_fill_preserve(cr.get());
  cairo_set_source_rgb(cr.get(), 11 / 255.0, 15 / 255.0, 12 / 255.0);
  cairo_set_line_width(cr.get(), 0.03 * S);
  cairo_stroke(cr.get());

  if (letter && *letter) {
    cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr.get(), 0.62 * D);
    cairo_text_extents_t ext;
    cairo_text_extents(cr.get(), letter, &ext);
    // Centred by the letter's measured box, so it sits in the middle whatever its shape.
    cairo_move_to(cr.get(), cx - (ext.x_bearing + ext.width / 2), cy - (ext.y_bearing + ext.height / 2));
    cairo_set_source_rgb(cr.get(), 11 / 255.0, 15 / 255.0, 12 / 255.0);
    cairo_show_text(cr.get(), letter);
  }
  cairo_restore(cr.get());
  cairo_surface_flush(canvas.get());
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return 0;

  const std::string png = encode(canvas.get());
  if (png.empty()) return 0;
  return files::write(out, png, 0644) ? 1 : 0;
}

Result<std::string> scaledPng(std::string_view png, int size) {
  Surface src = decodePng(png);
  if (!src) return Error("not a PNG image");
  if (size <= 0) return Error("no size to scale to");
  Surface dst(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size), cairo_surface_destroy);
  if (cairo_surface_status(dst.get()) != CAIRO_STATUS_SUCCESS) return Error("cannot make the image");
  Context cr(cairo_create(dst.get()), cairo_destroy);
  fill(cr.get(), src.get(), size);
  cairo_surface_flush(dst.get());
  std::string out = encode(dst.get());
  if (out.empty()) return Error("cannot encode the image");
  return out;
}

}  // namespace tvx::platform
