#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
#include <cairo.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/x_connection.h"
#include "platform/linux/x_window_list.h"
#include "platform/window_picture.h"

namespace tvx::platform {
namespace {

using namespace std::chrono_literals;
using linux_impl::XConnection;

struct Picture {
  std::vector<unsigned char> bytes;  // blue, green, red, unused
  int width = 0;
  int height = 0;
  int stride = 0;
  // The pointer belongs to `bytes`, so it is good only while this Picture lives and its vector is
  // not resized.
  Pixels pixels() const { return {bytes.data(), width, height, stride, 4}; }
};

std::optional<Picture> fromImage(XImage* img) {
  Picture p;
  p.width = img->width;
  p.height = img->height;
  p.stride = img->width * 4;
  p.bytes.resize(static_cast<std::size_t>(p.stride) * p.height);
  // These pixels are copied as they stand. Rows go one at a time because bytes_per_line may exceed
  // width * 4 through padding.
  if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst) {
    for (int y = 0; y < p.height; ++y) {
      std::memcpy(p.bytes.data() + static_cast<std::size_t>(y) * p.stride,
                  img->data + static_cast<std::size_t>(y) * img->bytes_per_line, static_cast<std::size_t>(p.stride));
    }
  } else {
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        unsigned long v = XGetPixel(img, x, y);
        unsigned char* px = p.bytes.data() + static_cast<std::size_t>(y) * p.stride + x * 4;
        // Each channel is masked and shifted down by its mask's lowest bit: a red mask of 0xff0000
        // shifts by 16, so 0x123456 gives 0x12. The test before it also keeps an empty mask away
        // from __builtin_ctzl, which is undefined for 0.
        px[0] = static_cast<unsigned char>(v & img->blue_mask ? (v & img->blue_mask) >> __builtin_ctzl(img->blue_mask) : 0);
        px[1] = static_cast<unsigned char>(v & img->green_mask ? (v & img->green_mask) >> __builtin_ctzl(img->green_mask) : 0);
        px[2] = static_cast<unsigned char>(v & img->red_mask ? (v & img->red_mask) >> __builtin_ctzl(img->red_mask) : 0);
        px[3] = 0;
      }
    }
  }
  return p;
}

// The window's own pixels through the composite extension, which keeps them even where
// other windows cover it; the screen's pixels where the extension is missing.
std::optional<Picture> takePicture(int pid) {
  XConnection x;
  if (!x.ok()) return std::nullopt;
  auto list = linux_impl::windowsOf(x, pid);
  const linux_impl::ClientWindow* c = linux_impl::largest(list);
  if (c == nullptr || c->clientW <= 0 || c->clientH <= 0) return std::nullopt;
  XImage* img = nullptr;
  int evBase = 0, errBase = 0;
  auto lock = linux_impl::extensionLock();
  if (XCompositeQueryExtension(x.dpy(), &evBase, &errBase)) {
    XCompositeRedirectWindow(x.dpy(), c->id, CompositeRedirectAutomatic);
    if (x.sync()) {
      // The server fills the new backing store a few milliseconds after the redirection.
      lock.unlock();
      std::this_thread::sleep_for(25ms);
      lock.lock();
      Pixmap pm = XCompositeNameWindowPixmap(x.dpy(), c->id);
      if (x.sync()) {
        img = XGetImage(x.dpy(), pm, 0, 0, static_cast<unsigned>(c->clientW), static_cast<unsigned>(c->clientH),
                        AllPlanes, ZPixmap);
        x.sync();
        XFreePixmap(x.dpy(), pm);
      }
      XCompositeUnredirectWindow(x.dpy(), c->id, CompositeRedirectAutomatic);
      x.sync();
    }
  }
  if (img == nullptr && x.ok()) {
    img = XGetImage(x.dpy(), c->id, 0, 0, static_cast<unsigned>(c->clientW), static_cast<unsigned>(c->clientH),
                    AllPlanes, ZPixmap);
    x.sync();
  }
  if (img == nullptr) return std::nullopt;
  auto p = fromImage(img);
  XDestroyImage(img);
  return p;
}

}  // namespace

int tvx_capture_window(int pid, const char* path) {
  if (path == nullptr) return 0;
  auto p = takePicture(pid);
  if (!p) return 0;
  // CAIRO_FORMAT_RGB24 holds a pixel in a native 32-bit word with the top byte unused, which on a
  // little-endian machine is the byte order of Picture.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p->width, p->height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return 0;
  }
  // Cairo needs a flush before its memory is written directly and mark_dirty afterwards, or it may
  // work from stale contents.
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < p->height; ++y) {
    // Cairo chooses its own stride, so each row is placed separately; a width of 100 copies 400
    // bytes whatever the two strides are.
    std::memcpy(dst + static_cast<std::size_t>(y) * stride, p->bytes.data() + static_cast<std::size_t>(y) * p->stride,
                static_cast<std::size_t>(p->width) * 4);
  }
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, path) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok ? 1 : 0;
}

std::uint64_t tvx_capture_hash(int pid) {
  auto p = takePicture(pid);
  // 0 stands for no picture.
  if (!p || p->bytes.empty()) return 0;
  return sparseHash(p->bytes.data(), p->bytes.size());
}

int tvx_corner_color(int pid) {
  auto p = takePicture(pid);
  if (!p) return -1;
  return cornerColour(p->pixels());
}

void tvx_test_quiet_window(unsigned long window) {
  if (window == 0) return;
  XConnection x;
  if (!x.ok()) return;
  const Window w = window;
  const long transparent = 0;
  XChangeProperty(x.dpy(), w, x.atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&transparent), 1);
  // An empty input region lets every click fall through to what lies below.
  {
    auto lock = linux_impl::extensionLock();
    XShapeCombineRectangles(x.dpy(), w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    x.sync();
  }
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(x.dpy(), w, &hints);
  Atom state = x.atom("_NET_WM_STATE");
  Atom skipTaskbar = x.atom("_NET_WM_STATE_SKIP_TASKBAR");
  Atom skipPager = x.atom("_NET_WM_STATE_SKIP_PAGER");
  if (x.hasWindowManager()) {
    x.sendToRoot(w, state, 1 /* add */, static_cast<long>(skipTaskbar), static_cast<long>(skipPager), 2, 0);
    x.sendToRoot(w, x.atom("_NET_MOVERESIZE_WINDOW"), 10 | (1 << 8) | (1 << 9) | (2 << 12), -20000, -20000, 0, 0);
  } else {
    const Atom both[2] = {skipTaskbar, skipPager};
    XChangeProperty(x.dpy(), w, state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<const unsigned char*>(both), 2);
    XMoveWindow(x.dpy(), w, -20000, -20000);
  }
  x.sync();
}

}  // namespace tvx::platform
