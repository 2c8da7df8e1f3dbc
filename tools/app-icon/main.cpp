// Draws the app's icon from its logo: the logo on the pages' dark ground in a rounded square,
// written as the bundle's icon file (every size of an icon set) and as one PNG for the desktop
// shell.
//
//   tvx-app-icon LOGO.png OUT.icns OUT.png PNG_SIZE
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/icns.h"
#include "platform/desktop_icon.h"

namespace {

// Cairo hands over the PNG in pieces; closure is the string that collects them.
cairo_status_t writeChunk(void* closure, const unsigned char* buf, unsigned int len) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(buf), len);
  return CAIRO_STATUS_SUCCESS;
}

// Adds four corner arcs of radius r, clockwise from the top right; cairo draws the straight sides
// by joining each arc to the last. The new sub-path prevents a line from any earlier point.
void roundedSquare(cairo_t* cr, double x, double y, double side, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + side - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + side - r, y + side - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + side - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Returns the finished picture as PNG bytes, or an empty string if cairo wrote none.
std::string drawIcon(const std::string& logoPath, int size) {
  cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(canvas);
  const double S = size;
  // The margins and the side add up to the canvas: 0.06 + 0.88 + 0.06. At 1024 pixels the square
  // starts at 61.44 and is 901.12 wide.
  roundedSquare(cr, 0.06 * S, 0.06 * S, 0.88 * S, 0.18 * S);
  cairo_set_source_rgb(cr, 0x0B / 255.0, 0x0F / 255.0, 0x0C / 255.0);
  // Keeps the path, because the border is stroked along it next.
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0x2A / 255.0, 0x3F / 255.0, 0x2D / 255.0);
  cairo_set_line_width(cr, 0.02 * S);
  cairo_stroke(cr);
  cairo_surface_t* logo = cairo_image_surface_create_from_png(logoPath.c_str());
  if (cairo_surface_status(logo) == CAIRO_STATUS_SUCCESS) {
    const double w = cairo_image_surface_get_width(logo), h = cairo_image_surface_get_height(logo);
    // The width decides: a logo 512 wide on a 1024 canvas is scaled by 1.48 to 757.76, and the
    // height follows.
    const double scale = 0.74 * S / w;
    cairo_save(cr);
    // The offsets are in canvas pixels, so the move must come before the scaling.
    cairo_translate(cr, (S - w * scale) / 2, (S - h * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, logo, 0, 0);
    // The filter belongs to the current source, so it is set after the logo has become that
    // source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_surface_destroy(logo);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(canvas, writeChunk, &png);
  cairo_surface_destroy(canvas);
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tvx-app-icon LOGO.png OUT.icns OUT.png PNG_SIZE\n");
    return 2;
  }
  // Drawn once at 1024; the sizes written below are scaled from this picture.
  const std::string big = drawIcon(argv[1], 1024);
  if (big.empty()) {
    std::fprintf(stderr, "tvx-app-icon: cannot draw the icon\n");
    return 1;
  }
  std::vector<tvx::icns::Element> elements;
  for (const auto& [name, px] : tvx::icns::iconSet()) {
    const bool twice = name.find("@2x") != std::string::npos;
    auto scaled = tvx::platform::scaledPng(big, px);
    if (!scaled) {
      std::fprintf(stderr, "tvx-app-icon: %s\n", scaled.error().text().c_str());
      return 1;
    }
    // px counts real pixels, while typeFor gets the nominal size: a @2x entry of 64 pixels is
    // passed as 32.
    elements.push_back({tvx::icns::typeFor(twice ? px / 2 : px, twice), std::move(*scaled)});
  }
  // Made before the first write, so a failed scaling leaves both output files untouched.
  auto png = tvx::platform::scaledPng(big, std::atoi(argv[4]));
  if (!png) return 1;
  if (auto st = tvx::files::write(argv[2], tvx::icns::write(elements), 0644); !st) {
    std::fprintf(stderr, "tvx-app-icon: %s\n", st.error().text().c_str());
    return 1;
  }
  if (auto st = tvx::files::write(argv[3], *png, 0644); !st) {
    std::fprintf(stderr, "tvx-app-icon: %s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
