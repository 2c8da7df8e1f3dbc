/*
 * Reads, saves, offers and restores the X11 CLIPBOARD selection. To read, a method opens its own
 * connection and unmapped window, asks the current owner for a target, and collects the answer
 * from a property on that window. To offer data, `own` starts a thread running `serve`, which
 * keeps the bytes in memory and answers other programs until one of them takes the selection or
 * the thread is told to stop. The snapshot, the thread and the wake descriptor sit behind one
 * mutex; `serve` gets its own copies and does not touch that state. `restore` does nothing unless
 * `save` has stored a snapshot first.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <thread>

#include "platform/clipboard.h"
#include "platform/linux/x_connection.h"

namespace tvx::platform {
namespace {

using namespace std::chrono_literals;
using linux_impl::XConnection;
using SteadyTime = std::chrono::steady_clock::time_point;

// Each wait for the owner's next answer; an owner silent this long has given up or never will.
constexpr auto kAnswerLimit = 2s;
// Larger transfers go in pieces (INCR), as every X client expects of big images.
constexpr std::size_t kChunk = 256 * 1024;
// No clipboard item is allowed to grow past this, whatever an owner announces.
constexpr std::size_t kMostBytes = 256u * 1024 * 1024;

// Targets that ask the owner for information or an action rather than content; saving them would
// later offer their answers as if they were data.
constexpr const char* kNotData[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_PROPERTY",
                                    "INSERT_SELECTION"};

bool isData(const std::string& target) {
  for (const char* n : kNotData) {
    if (target == n) return false;
  }
  return true;
}

// The window is never mapped; it exists to hold properties and own the selection.
// PropertyChangeMask is essential: without it neither the INCR pieces in `fetch` nor the timestamp
// in `serve` would raise an event to wait for.
Window makeWindow(XConnection& x) {
  XSetWindowAttributes a{};
  a.event_mask = PropertyChangeMask;
  return XCreateWindow(x.dpy(), x.root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask,
                       &a);
}

// Reads a whole property, deleting it; nothing when it is missing or unreadable.
std::optional<std::pair<Atom, std::string>> takeProperty(XConnection& x, Window w, Atom prop, int* formatOut = nullptr) {
  std::string out;
  Atom type = None;
  long offset = 0;
  for (;;) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Clears old errors so that the `lastError` check below speaks for this read alone.
    x.clearError();
    if (XGetWindowProperty(x.dpy(), w, prop, offset, 1 << 20, False, AnyPropertyType, &actual, &format, &n, &after,
                           &data) != Success ||
        x.lastError() != 0) {
      if (data) XFree(data);
      return std::nullopt;
    }
    // A missing property has no type, and yields nothing. A property that exists but holds zero
    // bytes yields an empty string instead, and `fetch` relies on that difference to recognise the
    // end of an INCR transfer.
    if (actual == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    type = actual;
    if (formatOut) *formatOut = format;
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (data && n > 0) {
      if (format == 32) {
        // Xlib hands 32-bit items back as longs; keep them as 32-bit values.
        for (unsigned long i = 0; i < n; ++i) {
          std::uint32_t v = static_cast<std::uint32_t>(reinterpret_cast<long*>(data)[i]);
          out.append(reinterpret_cast<const char*>(&v), 4);
        }
      } else {
        out.append(reinterpret_cast<const char*>(data), n * unit);
      }
    }
    if (data) XFree(data);
    if (out.size() > kMostBytes) return std::nullopt;
    if (after == 0) break;
    // Offsets count 32-bit units whatever the format. A full read of 1 << 20 units in format 8
    // gives n = 4194304 bytes, and 4194304 / 4 moves the offset on by 1048576, exactly one read.
    offset += static_cast<long>((n * (format == 32 ? 4 : unit)) / 4);
  }
  // Deleted only after the last part is read, since the loop needs the property in place between
  // reads. In an INCR transfer this deletion is also the signal for the owner to send the next
  // piece.
  XDeleteProperty(x.dpy(), w, prop);
  XFlush(x.dpy());
  return std::make_pair(type, out);
}

// Waits for an event that `match` accepts, up to `deadline`.
bool waitFor(XConnection& x, SteadyTime deadline, const std::function<bool(const XEvent&)>& match, XEvent& out) {
  // Events that `match` refuses are dropped, not put back, so a caller can't wait for them later.
  while (x.waitEvent(deadline)) {
    XNextEvent(x.dpy(), &out);
    if (match(out)) return true;
  }
  return false;
}

// Asks the CLIPBOARD owner for `target` and gathers the answer, in pieces when it sends INCR.
std::optional<std::pair<Atom, std::string>> fetch(XConnection& x, Window w, Atom target) {
  Atom clipboard = x.atom("CLIPBOARD");
  Atom prop = x.atom("TVX_CLIPBOARD");
  XConvertSelection(x.dpy(), clipboard, target, prop, w, CurrentTime);
  XFlush(x.dpy());
  XEvent ev{};
  // Waiting here also discards the PropertyNotify raised when the owner wrote its first answer, so
  // the piece loop below doesn't mistake it for a new piece.
  if (!waitFor(x, std::chrono::steady_clock::now() + kAnswerLimit,
               [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.selection == clipboard; }, ev)) {
    return std::nullopt;
  }
  // The owner refuses a target by naming no property.
  if (ev.xselection.property == None) return std::nullopt;
  auto first = takeProperty(x, w, prop);
  if (!first) return std::nullopt;
  if (first->first != x.atom("INCR")) return first;
  // Taking the INCR property asked for the first piece; each piece ends with us deleting it.
  std::string all;
  Atom type = None;
  for (;;) {
    // The deadline starts afresh for each piece, so a long transfer may take far more than two
    // seconds as long as the owner keeps answering.
    if (!waitFor(x, std::chrono::steady_clock::now() + kAnswerLimit,
                 [&](const XEvent& e) {
                   return e.type == PropertyNotify && e.xproperty.window == w && e.xproperty.atom == prop &&
                          e.xproperty.state == PropertyNewValue;
                 },
                 ev)) {
      return std::nullopt;  // the owner stopped halfway: no partial data passes for the whole
    }
    auto piece = takeProperty(x, w, prop);
    if (!piece) return std::nullopt;
    // The empty piece marks the end, and is tested before the type comparison so that its type
    // doesn't matter.
    if (piece->second.empty()) break;
    if (type != None && piece->first != type) return std::nullopt;
    type = piece->first;
    all += piece->second;
    if (all.size() > kMostBytes) return std::nullopt;
  }
  return std::make_pair(type, all);
}

std::vector<std::string> targetsOnOffer(XConnection& x, Window w) {
  std::vector<std::string> out;
  auto t = fetch(x, w, x.atom("TARGETS"));
  // An answer of another type counts as nothing on offer.
  if (!t || t->first != XA_ATOM) return out;
  // `takeProperty` packs each atom into 4 bytes even where a long has 8, so 12 bytes make three
  // atoms; an incomplete tail is ignored.
  for (std::size_t i = 0; i + 4 <= t->second.size(); i += 4) {
    std::uint32_t a = 0;
    std::memcpy(&a, t->second.data() + i, 4);
    char* name = XGetAtomName(x.dpy(), a);
    if (name) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string fileUri(const std::string& path) {
  std::string abs = path;
  // `realpath` fails for a path that doesn't exist; a relative one is then joined to the working
  // directory, with no symbolic links resolved.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    abs = real;
    std::free(real);
  } else if (!path.empty() && path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) abs = std::string(cwd) + "/" + path;
  }
  std::string out = "file://";
  const char* hex = "0123456789ABCDEF";
  for (unsigned char c : abs) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The picture in `bytes` saved again in `format` ("png", "tiff"); empty when it is no picture.
std::string reencode(const std::string& bytes, const char* format) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  std::string out;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The loader owns this picture, so it must be saved before the loader is released below.
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) {
      gchar* buf = nullptr;
      gsize n = 0;
      if (gdk_pixbuf_save_to_buffer(pb, &buf, &n, format, nullptr, nullptr)) out.assign(buf, n);
      g_free(buf);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

// A transfer in pieces to one requestor.
struct Outgoing {
  Window requestor = 0;
  Atom property = None;
  Atom type = None;
  // Shared with the map in `serve`, so simultaneous transfers of one item don't copy its bytes.
  std::shared_ptr<const std::string> data;
  std::size_t sent = 0;
  // When the transfer last moved forward; `serve` drops it after ten seconds without progress.
  SteadyTime last;
};

}  // namespace

struct Clipboard::State {
  std::mutex mu;
  // No value means nothing was ever saved, while an empty list means a clipboard without data was
  // saved. `restore` leaves the clipboard alone in the first case and clears it in the second.
  std::optional<std::vector<ClipboardItem>> snapshot;
  std::jthread server;
  // An eventfd created by the first `own` and kept until destruction; -1 until then.
  int wake = -1;
};

namespace {

// Runs on its own thread with its own connection. `owned` must be set on each way out before the
// loop, because `own` blocks on it while holding the lock.
void serve(std::stop_token stop, int wake, std::vector<ClipboardItem> items, std::promise<bool> owned) {
  XConnection x;
  if (!x.ok()) {
    owned.set_value(false);
    return;
  }
  Window w = makeWindow(x);
  Atom clipboard = x.atom("CLIPBOARD");
  Atom targets = x.atom("TARGETS"), timestamp = x.atom("TIMESTAMP"), incr = x.atom("INCR");
  // A real timestamp for the ownership, from a property change of our own.
  XChangeProperty(x.dpy(), w, x.atom("TVX_STAMP"), XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent ev{};
  Time when = CurrentTime;
  if (waitFor(x, std::chrono::steady_clock::now() + kAnswerLimit,
              [&](const XEvent& e) { return e.type == PropertyNotify && e.xproperty.window == w; }, ev)) {
    when = ev.xproperty.time;
  }
  XSetSelectionOwner(x.dpy(), clipboard, w, when);
  // XSetSelectionOwner doesn't report whether the server accepted the claim, so the owner is read
  // back.
  const bool ok = XGetSelectionOwner(x.dpy(), clipboard) == w && x.sync();
  // `own` may return before the map below is filled; requests that arrive meanwhile wait in the
  // event queue until the loop starts.
  owned.set_value(ok);
  if (!ok) return;

  std::map<Atom, std::shared_ptr<const std::string>> data;
  std::vector<Atom> offered = {targets, timestamp};
  // Only the first item is served; its entries are alternative forms of the same content.
  if (!items.empty()) {
    for (auto& [type, bytes] : items.front()) {
      Atom a = x.atom(type.c_str());
      // Of two entries with the same type, the first wins.
      if (data.count(a)) continue;
      data[a] = std::make_shared<const std::string>(std::move(bytes));
      offered.push_back(a);
    }
  }
  std::vector<Outgoing> outgoing;
  while (!stop.stop_requested() && x.ok()) {
    // Xlib may have read events into its own queue already, where `poll` can't see them, so the
    // queue is emptied before each `poll`.
    while (XPending(x.dpy()) > 0) {
      XNextEvent(x.dpy(), &ev);
      // Another program has taken the clipboard. The thread ends here by itself but stays joinable
      // until `stopServing` joins it.
      if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard) return;
      // A requestor deletes the property once it has read it, which asks for the next piece.
      if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
        for (auto it = outgoing.begin(); it != outgoing.end(); ++it) {
          if (it->requestor != ev.xproperty.window || it->property != ev.xproperty.atom) continue;
          // With 600 KiB of data the pieces are 256, 256 and 88 KiB, then 0 once `sent` equals the
          // size.
          const std::size_t n = std::min(kChunk, it->data->size() - it->sent);
          x.clearError();
          XChangeProperty(x.dpy(), it->requestor, it->property, it->type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(it->data->data() + it->sent), static_cast<int>(n));
          it->sent += n;
          it->last = std::chrono::steady_clock::now();
          // The empty piece after the last one ends the transfer.
          if (n == 0 || !x.sync()) {
            if (x.lastError() == 0) XSelectInput(x.dpy(), it->requestor, NoEventMask);
            // Erasing invalidates `it`, so the loop must be left right after, as the break does.
            outgoing.erase(it);
          }
          break;
        }
        continue;
      }
      if (ev.type != SelectionRequest) continue;
      const XSelectionRequestEvent& req = ev.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = req.requestor;
      reply.xselection.selection = req.selection;
      reply.xselection.target = req.target;
      reply.xselection.time = req.time;
      // A requestor that names no property gets the answer under the target's own name.
      Atom prop = req.property == None ? req.target : req.property;
      reply.xselection.property = prop;
      x.clearError();
      if (req.target == targets) {
        // Xlib expects format 32 data as an array of longs, even where a long has 64 bits.
        std::vector<long> list(offered.begin(), offered.end());
        XChangeProperty(x.dpy(), req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      } else if (req.target == timestamp) {
        long t = static_cast<long>(when);
        XChangeProperty(x.dpy(), req.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
      } else if (auto it = data.find(req.target); it != data.end() && req.selection == clipboard) {
        if (it->second->size() > kChunk) {
          // Must come before the INCR property is written, or a quick requestor's deletion could
          // go unseen and the transfer would never start.
          XSelectInput(x.dpy(), req.requestor, PropertyChangeMask);
          long size = static_cast<long>(it->second->size());
          XChangeProperty(x.dpy(), req.requestor, prop, incr, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&size), 1);
          // `sent` starts at 0 because the INCR property carries only the size; the first data
          // follows its deletion.
          outgoing.push_back({req.requestor, prop, req.target, it->second, 0, std::chrono::steady_clock::now()});
        } else {
          XChangeProperty(x.dpy(), req.requestor, prop, req.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(it->second->data()),
                          static_cast<int>(it->second->size()));
        }
      } else {
        // Tells the requestor that this target can't be had.
        reply.xselection.property = None;
      }
      // Sent only after the property is written, since the requestor reads it on receiving this
      // event.
      XSendEvent(x.dpy(), req.requestor, False, NoEventMask, &reply);
      x.sync();
    }
    // A requestor that stopped taking pieces is given up on.
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(outgoing, [&](const Outgoing& o) { return now - o.last > 10s; });
    // The one-second limit brings the loop round even when no event comes, so stalled transfers
    // still expire.
    pollfd p[2] = {{ConnectionNumber(x.dpy()), POLLIN, 0}, {wake, POLLIN, 0}};
    ::poll(p, 2, 1000);
  }
}

}  // namespace

namespace {

// Ends the task that answers for the clipboard; the caller holds the state's lock.
void stopServing(Clipboard::State& s) {
  // True also for a thread that has already finished on its own, which still has to be joined.
  if (!s.server.joinable()) return;
  // The stop is requested before the wake-up, so the woken loop finds it set. Joining under the
  // lock can't deadlock, because `serve` never takes that lock.
  s.server.request_stop();
  std::uint64_t one = 1;
  (void)::write(s.wake, &one, sizeof one);
  s.server.join();
}

}  // namespace

Clipboard::Clipboard() : s_(std::make_shared<State>()) {}

Clipboard::~Clipboard() {
  std::lock_guard lock(s_->mu);
  stopServing(*s_);
  // Closed only after the thread has been joined, since it polls this descriptor.
  if (s_->wake >= 0) ::close(s_->wake);
}

// Replaces whatever this object served before and blocks until the new thread knows whether it got
// the selection. False means it did not, and the earlier data is no longer served either.
bool Clipboard::own(std::vector<ClipboardItem> items) {
  std::lock_guard lock(s_->mu);
  stopServing(*s_);
  if (s_->wake < 0) s_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::promise<bool> owned;
  auto result = owned.get_future();
  // `std::jthread` passes its own stop token as the first argument of `serve`.
  s_->server = std::jthread(serve, s_->wake, std::move(items), std::move(owned));
  return result.get();
}

// Fetches the targets one by one and skips those that fail, so a snapshot can be partial. The lock
// is taken only to store the result, as each fetch may wait seconds for the owner. Without a
// connection the earlier snapshot stays.
void Clipboard::save() {
  XConnection x;
  if (!x.ok()) return;
  Window w = makeWindow(x);
  std::vector<ClipboardItem> snapshot;
  if (XGetSelectionOwner(x.dpy(), x.atom("CLIPBOARD")) != None) {
    ClipboardItem item;
    for (const std::string& target : targetsOnOffer(x, w)) {
      if (!isData(target)) continue;
      if (auto d = fetch(x, w, x.atom(target.c_str()))) {
        if (d->first != x.atom("INCR")) item.emplace_back(target, std::move(d->second));
      }
    }
    if (!item.empty()) snapshot.push_back(std::move(item));
  }
  std::lock_guard lock(s_->mu);
  s_->snapshot = std::move(snapshot);
}

void Clipboard::restore() {
  std::optional<std::vector<ClipboardItem>> snap;
  {
    std::lock_guard lock(s_->mu);
    // Copied, so the same snapshot can be restored again. The lock must be released before `own`,
    // which takes the same non-recursive mutex.
    snap = s_->snapshot;
  }
  if (!snap) return;
  if (!snap->empty()) {
    own(*snap);
    return;
  }
  // A saved empty clipboard: nobody owns it afterwards.
  {
    std::lock_guard lock(s_->mu);
    stopServing(*s_);
  }
  XConnection x;
  if (!x.ok()) return;
  XSetSelectionOwner(x.dpy(), x.atom("CLIPBOARD"), None, CurrentTime);
  x.sync();
}

// Type names joined by commas, such as "text/html,image/png"; empty when nobody owns the clipboard
// or the owner lists no data.
std::string Clipboard::types() {
  XConnection x;
  if (!x.ok() || XGetSelectionOwner(x.dpy(), x.atom("CLIPBOARD")) == None) return {};
  Window w = makeWindow(x);
  std::string out;
  for (const std::string& t : targetsOnOffer(x, w)) {
    if (!isData(t)) continue;
    if (!out.empty()) out += ",";
    out += t;
  }
  return out;
}

// An empty result can mean a failed request as well as empty data.
std::string Clipboard::read(const std::string& type) {
  XConnection x;
  if (!x.ok()) return {};
  Window w = makeWindow(x);
  auto d = fetch(x, w, x.atom(type.c_str()));
  return d ? d->second : std::string();
}

// Offers the file as a plain URI list, whose lines end in CRLF, and in the form GNOME file
// managers use, where the leading "copy" distinguishes it from a cut. The file's content is not
// read.
bool Clipboard::putFile(const std::string& path) {
  if (path.empty()) return false;
  const std::string uri = fileUri(path);
  return own({{{"text/uri-list", uri + "\r\n"}, {"x-special/gnome-copied-files", "copy\n" + uri}}});
}

// Re-encoding lets the source be in whatever image format gdk-pixbuf can load. A missing or
// unreadable picture returns false before `own`, leaving the clipboard as it was.
bool Clipboard::putImage(const std::string& path) {
  const std::string png = reencode(readFile(path), "png");
  if (png.empty()) return false;
  return own({{{"image/png", png}}});
}

// The file must already be PNG, since its bytes are offered unchanged as image/png; only the TIFF
// form is generated.
bool Clipboard::putPngAndTiff(const std::string& pngPath) {
  const std::string bytes = readFile(pngPath);
  const std::string tiff = bytes.empty() ? std::string() : reencode(bytes, "tiff");
  if (tiff.empty()) return false;
  return own({{{"image/png", bytes}, {"image/tiff", tiff}}});
}

void tvx_clipboard_save(Clipboard& c) { c.save(); }
void tvx_clipboard_restore(Clipboard& c) { c.restore(); }
std::string tvx_clipboard_types(Clipboard& c) { return c.types(); }
// `&&` binds tighter than `?:`, so a null path gives 0 without reaching the method.
int tvx_clipboard_file(Clipboard& c, const char* path) { return path && c.putFile(path) ? 1 : 0; }
int tvx_clipboard_image(Clipboard& c, const char* path) { return path && c.putImage(path) ? 1 : 0; }
int tvx_clipboard_png_tiff(Clipboard& c, const char* path) { return path && c.putPngAndTiff(path) ? 1 : 0; }

}  // namespace tvx::platform
