/*
 * Passes clipboard calls on to the platform functions, turning paths into C strings and a return
 * of exactly 1 into true, anything else into false.
 */
#include "app/clipboard_access.h"

namespace tvx::app {

bool clipboardFile(platform::Clipboard& c, const std::string& path) {
  return platform::tvx_clipboard_file(c, path.c_str()) == 1;
}

bool clipboardPreview(platform::Clipboard& c, const std::string& path) {
  return platform::tvx_clipboard_png_tiff(c, path.c_str()) == 1;
}

void clipboardRestore(platform::Clipboard& c) { platform::tvx_clipboard_restore(c); }

std::string clipboardTypes(platform::Clipboard& c) { return platform::tvx_clipboard_types(c); }

}  // namespace tvx::app
