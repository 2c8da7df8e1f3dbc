#pragma once
// The app's one window: a native window hosting the system's web engine. Every operation but
// dispatch belongs to the window's thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace tvx::platform {

// Settles the page's promise of one bound-function call; either member may be called once.
struct Reply {
  std::function<void(const std::string& json)> resolve;  // the result, as JSON text
  std::function<void(const std::string& reason)> reject;
};

// A bound function as the window sees it: the JSON text of the page's argument array.
using RawBinding = std::function<void(const std::string& argsJson, Reply reply)>;

struct WindowOptions {
  std::string appName = "TavrixLink";
  // Reported to WebKitWebDriver as the browser's version.
  std::string appVersion;
  // Where the web engine keeps its own data; empty keeps nothing on disk.
  std::string dataDir;
  // Lets WebKitWebDriver drive this window (tests, and anyone who asks with --automation).
  bool automation = false;
  // Origins ("http://127.0.0.1:8765") whose pages may call bound functions, besides the pages
  // set as HTML; calls from any other page are rejected.
  std::vector<std::string> callerOrigins;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setSize(int width, int height) = 0;
  // Makes `name` a function of every page's `window` object that returns a promise.
  virtual void bind(const std::string& name, RawBinding fn) = 0;
  // Runs at the start of every later page load, before the page's own scripts, in the order added.
  // Answers the script's place, so it can be replaced later.
  virtual int addStartScript(const std::string& js) = 0;
  // Puts `js` where the script added as `place` was, from the next page load on; the scripts
  // around it keep their order.
  virtual void replaceStartScript(int place, const std::string& js) = 0;
  virtual void setHtml(const std::string& html) = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual void runScript(const std::string& js) = 0;
  // Counts the pages set or navigated to, so a later drawing can tell whether its page is still shown.
  virtual unsigned long pageSerial() = 0;
  // Safe from any thread: `fn` runs later on the window's thread, after the ones handed before.
  // Once the event loop has ended it is dropped.
  virtual void dispatch(std::function<void()> fn) = 0;
  // Runs the event loop until the window is closed.
  virtual void run() = 0;
  // Closes the window, which ends the event loop.
  virtual void close() = 0;
  // The native window (an X11 window id on Linux), 0 before it is shown.
  virtual unsigned long nativeHandle() = 0;
  // A PNG of the visible page, handed to `done` on the window's thread (empty on failure).
  virtual void snapshot(std::function<void(std::string png)> done) = 0;
};

// Fails when there is no display or the web engine cannot start.
Result<std::unique_ptr<Window>> createWindow(const WindowOptions& opts);

}  // namespace tvx::platform
