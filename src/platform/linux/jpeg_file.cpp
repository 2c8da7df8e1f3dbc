/*
 * Converts a picture file to a JPEG with gdk-pixbuf: it is loaded, flattened onto white, saved at
 * the given quality and made readable by its owner only, with each failed step returned as an
 * error naming the file.
 */
#include "platform/jpeg_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <string>

namespace tvx::platform {

Status writeJpegOf(const std::string& png, const std::string& jpeg, int quality) {
  GError* err = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), &err);
  if (picture == nullptr) {
    Error e(std::string("cannot read ") + png + ": " + (err ? err->message : "unknown error"));
    // Freed only after its message has been copied into the returned error.
    if (err) g_error_free(err);
    return e;
  }
  // JPEG has no transparency: the picture is laid on white first.
  GdkPixbuf* flat = gdk_pixbuf_composite_color_simple(picture, gdk_pixbuf_get_width(picture),
                                                      gdk_pixbuf_get_height(picture), GDK_INTERP_NEAREST, 255, 256,
                                                      0xffffffu, 0xffffffu);
  g_object_unref(picture);
  if (flat == nullptr) return Error("cannot flatten " + png);
  // gdk-pixbuf takes save options as text, so 90 is passed as "90".
  const std::string q = std::to_string(quality);
  const gboolean ok = gdk_pixbuf_save(flat, jpeg.c_str(), "jpeg", &err, "quality", q.c_str(), nullptr);
  g_object_unref(flat);
  if (!ok) {
    Error e(std::string("cannot write ") + jpeg + ": " + (err ? err->message : "unknown error"));
    if (err) g_error_free(err);
    return e;
  }
  ::chmod(jpeg.c_str(), 0600);
  return {};
}

}  // namespace tvx::platform
