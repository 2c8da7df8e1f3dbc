#pragma once
// The macOS icon file: "icns", the file's length, then one element per size, each a four-letter
// type, its length and a PNG image. Written for the per-PC bundles and the app's own icon, read
// back for the app icon that the per-PC icon is drawn from.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tvx::icns {

// The element type of an icon set's image of `base` points at 1x or 2x: icp4 for 16, ic10 for
// 512@2x; empty for a size the format has no type for.
std::string typeFor(int base, bool twice);

// The icon set's ten files in order: name ("icon_16x16.png", "icon_16x16@2x.png", ...) and size
// in pixels.
std::vector<std::pair<std::string, int>> iconSet();

struct Element {
  std::string type;  // four letters
  std::string data;  // a PNG image
};

std::string write(const std::vector<Element>& elements);
// The elements of an icon file; an error when the file is cut short or not an icon file.
Result<std::vector<Element>> read(std::string_view file);

}  // namespace tvx::icns
