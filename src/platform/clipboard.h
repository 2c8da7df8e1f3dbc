#pragma once
// The system clipboard, saved and put back whole, and filled with a file, an image or a PNG with
// its TIFF. On X11 the clipboard is the CLIPBOARD selection: putting something on it means
// owning the selection and answering every program that asks, so the object keeps a task of its
// own for that as long as it owns the selection.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvx::platform {

// One clipboard item: each type (an X selection target such as "image/png") with its bytes.
using ClipboardItem = std::vector<std::pair<std::string, std::string>>;

class Clipboard {
 public:
  Clipboard();
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // Takes the snapshot: every type the owner offers, with its data (types without data are
  // left out). An owner that does not answer within 2 s gives what arrived by then.
  void save();
  // Puts the snapshot back; before any save it touches nothing. A saved empty clipboard
  // empties it.
  void restore();
  // The types on offer now, joined by commas; empty when nobody owns the clipboard.
  std::string types();
  // Each true when the clipboard now holds what was asked.
  bool putFile(const std::string& path);
  bool putImage(const std::string& path);
  bool putPngAndTiff(const std::string& pngPath);

  // What the clipboard's owner hands over for `type`; empty when nothing (for tests and diagnostics).
  std::string read(const std::string& type);

  struct State;

 private:
  bool own(std::vector<ClipboardItem> items);
  std::shared_ptr<State> s_;
};

// The same names as the Part's functions, over the app's one clipboard object.
void tvx_clipboard_save(Clipboard& c);
void tvx_clipboard_restore(Clipboard& c);
std::string tvx_clipboard_types(Clipboard& c);
int tvx_clipboard_file(Clipboard& c, const char* path);
int tvx_clipboard_image(Clipboard& c, const char* path);
int tvx_clipboard_png_tiff(Clipboard& c, const char* path);

// The macOS pasteboard type for an X selection target ("image/png" is "public.png"), or the
// target itself when it has none; the one table where the two naming schemes meet.
std::string_view pasteboardTypeOf(std::string_view target);

}  // namespace tvx::platform
