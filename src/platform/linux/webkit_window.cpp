// The app's window on Linux: a GTK 3 window holding one WebKitGTK view.
//
// How WebKitWebDriver starts and finds the app (measured with WebKitGTK 2.50): it runs the
// "binary" of webkitgtk:browserOptions with exactly the given "args", adding
// WEBKIT_INSPECTOR_SERVER=127.0.0.1:<port> and GTK_OVERLAY_SCROLLING=1 to the environment. The
// web engine itself connects to that inspector address when the web context is made; a context
// that allows automation then gets "automation-started", and the session asks the app for its
// browsing context through "create-web-view". The session's browserName must equal the name in
// the WebKitApplicationInfo given here. Ending the session closes the view ("close").
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/linux/dispatch_queue.h"
#include "platform/linux/gdk_xid.h"
#include "platform/window.h"

namespace tvx::platform {
namespace {

using linux_impl::DispatchQueue;

bool isIdentifier(const std::string& s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// The engine takes these texts as C strings: a NUL would cut the rest of a page away.
std::string withoutNul(const std::string& s) {
  if (s.find('\0') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\0') {
      out += "\xef\xbf\xbd";
    } else {
      out += c;
    }
  }
  return out;
}

// The queue as handed to the loop's thread. GLib orders the hand-over with a lock that
// ThreadSanitizer cannot see, so the box is published through an atomic of ours as well.
class WakeBox {
 public:
  explicit WakeBox(std::shared_ptr<DispatchQueue> q) : queue_(std::move(q)) {
    published_.store(true, std::memory_order_release);
  }
  DispatchQueue& queue() {
    (void)published_.load(std::memory_order_acquire);
    return *queue_;
  }
  static void release(gpointer p) {
    auto* box = static_cast<WakeBox*>(p);
    (void)box->published_.load(std::memory_order_acquire);
    delete box;
  }

 private:
  std::shared_ptr<DispatchQueue> queue_;
  std::atomic<bool> published_{false};
};

void wakeLoop(std::shared_ptr<DispatchQueue> q) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean { return static_cast<WakeBox*>(p)->queue().drain() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
      new WakeBox(std::move(q)), WakeBox::release);
}

// Runs `fn` on the window's thread: now when already there, else through the window's queue.
void onThread(const std::shared_ptr<DispatchQueue>& queue, std::thread::id owner, std::function<void()> fn) {
  if (std::this_thread::get_id() == owner) {
    fn();
    return;
  }
  queue->push(std::move(fn));
}

// One pending answer to a page's call. WebKit objects are only touched on the window's thread,
// wherever the last copy of the Reply happens to be dropped.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* ctx = nullptr;
  bool settled = false;

  ~PendingReply() {
    // An unanswered call would otherwise resolve with undefined, which reads as success.
    if (!settled) webkit_script_message_reply_return_error_message(reply, "the app gave no answer");
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }

  void resolve(const std::string& json) {
    if (settled) return;
    settled = true;
    JSCValue* v = jsc_value_new_from_json(ctx, json.c_str());
    JSCException* ex = jsc_context_get_exception(ctx);
    if (v == nullptr || ex != nullptr) {
      jsc_context_clear_exception(ctx);
      webkit_script_message_reply_return_error_message(reply, "the app's answer is not JSON");
    } else {
      webkit_script_message_reply_return_value(reply, v);
    }
    if (v) g_object_unref(v);
  }

  void reject(const std::string& reason) {
    if (settled) return;
    settled = true;
    webkit_script_message_reply_return_error_message(reply, reason.c_str());
  }
};

// A reply settled or dropped once the loop has ended is not answered: the page is gone with it.
Reply makeReply(WebKitScriptMessageReply* r, JSCContext* ctx, std::shared_ptr<DispatchQueue> queue,
                std::thread::id owner) {
  auto* raw = new PendingReply;
  raw->reply = webkit_script_message_reply_ref(r);
  raw->ctx = JSC_CONTEXT(g_object_ref(ctx));
  std::shared_ptr<PendingReply> p(raw, [queue, owner](PendingReply* q) { onThread(queue, owner, [q] { delete q; }); });
  Reply reply;
  reply.resolve = [p, queue, owner](const std::string& json) {
    onThread(queue, owner, [p, json] { p->resolve(json); });
  };
  reply.reject = [p, queue, owner](const std::string& reason) {
    onThread(queue, owner, [p, reason] { p->reject(reason); });
  };
  return reply;
}

// "scheme://host:port" of an address, in lower case with the port always written; empty when
// it has no host.
std::string originOf(const std::string& uri) {
  GUri* u = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!u) return {};
  std::string out;
  const char* scheme = g_uri_get_scheme(u);
  const char* host = g_uri_get_host(u);
  if (scheme && host && *host) {
    char* s = g_ascii_strdown(scheme, -1);
    char* h = g_ascii_strdown(host, -1);
    int port = g_uri_get_port(u);
    if (port < 0) port = std::string(s) == "https" ? 443 : 80;
    out = std::string(s) + "://" + h + ":" + std::to_string(port);
    g_free(s);
    g_free(h);
  }
  g_uri_unref(u);
  return out;
}

// Which pages may call the app: its own pages (set HTML) and the origins it names.
struct Callers {
  std::vector<std::string> origins;  // as originOf gives them
  std::string shown;                 // the address of the page now shown, from its commit
  bool allowed() const {
    if (shown == kOwnPages) return true;
    std::string o = originOf(shown);
    return !o.empty() && std::find(origins.begin(), origins.end(), o) != origins.end();
  }
  static constexpr const char* kOwnPages = "about:blank";
};

struct Binding {
  std::string name;
  RawBinding fn;
  std::shared_ptr<DispatchQueue> queue;
  std::thread::id owner;
  const Callers* callers;
};

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  Reply reply = makeReply(r, jsc_value_get_context(value), b->queue, b->owner);
  // A page of another site, reached by a link from the PC's page, gets no answer from the app.
  if (!b->callers->allowed()) {
    std::string from = originOf(b->callers->shown);
    reply.reject(b->name + ": the app answers only its own pages and the PC's page, not " +
                 (from.empty() ? b->callers->shown : from));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    reply.reject(b->name + ": the arguments must come as the JSON text of an array");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string args = text ? text : "";
  g_free(text);
  b->fn(args, std::move(reply));
  return TRUE;
}

// "26.016" as the three numbers WebKit reports as the browser's version.
void versionNumbers(const std::string& v, guint64 out[3]) {
  out[0] = out[1] = out[2] = 0;
  const char* p = v.c_str();
  for (int i = 0; i < 3 && *p; ++i) {
    char* end = nullptr;
    out[i] = g_ascii_strtoull(p, &end, 10);
    if (end == p || *end != '.') break;
    p = end + 1;
  }
}

class WebKitWindow final : public Window {
 public:
  explicit WebKitWindow(const WindowOptions& opts) : opts_(opts), owner_(std::this_thread::get_id()) {
    queue_ = std::make_shared<DispatchQueue>(wakeLoop);

    WebKitWebsiteDataManager* data = nullptr;
    if (opts.dataDir.empty()) {
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      std::string cache = opts.dataDir + "/cache";
      data = webkit_website_data_manager_new("base-data-directory", opts.dataDir.c_str(), "base-cache-directory",
                                             cache.c_str(), nullptr);
    }
    ctx_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    if (opts.automation) {
      webkit_web_context_set_automation_allowed(ctx_, TRUE);
      g_signal_connect(ctx_, "automation-started", G_CALLBACK(onAutomationStarted), this);
    }

    ucm_ = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "user-content-manager", ucm_,
                                         "settings", settings, "is-controlled-by-automation",
                                         opts.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    if (opts.automation) g_signal_connect(view_, "close", G_CALLBACK(onViewClose), this);
    for (const auto& o : opts.callerOrigins) callers_.origins.push_back(originOf(o));
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), opts.appName.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
  }

  ~WebKitWindow() override {
    if (!closed_) gtk_widget_destroy(window_);
    queue_->end();
    g_signal_handlers_disconnect_by_data(ucm_, this);
    for (auto& [name, b] : bindings_) g_signal_handlers_disconnect_by_data(ucm_, b.get());
    g_signal_handlers_disconnect_by_data(ctx_, this);
    if (session_) {
      g_signal_handlers_disconnect_by_data(session_, this);
      g_object_unref(session_);
    }
    g_object_unref(ucm_);
    g_object_unref(ctx_);
  }

  void setTitle(const std::string& title) override {
    if (!onOwnThread("setTitle")) return;
    if (!closed_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }

  void setSize(int width, int height) override {
    if (!onOwnThread("setSize")) return;
    if (closed_) return;
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
  }

  void bind(const std::string& name, RawBinding fn) override {
    if (!onOwnThread("bind")) return;
    if (!isIdentifier(name) || bindings_.count(name) != 0) {
      logf("window: cannot bind {}", name);
      return;
    }
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, name.c_str(), nullptr)) {
      logf("window: cannot bind {}", name);
      return;
    }
    auto b = std::make_unique<Binding>(Binding{name, std::move(fn), queue_, owner_, &callers_});
    std::string signal = "script-message-with-reply-received::" + name;
    g_signal_connect(ucm_, signal.c_str(), G_CALLBACK(onScriptMessage), b.get());
    bindings_.emplace(name, std::move(b));
    addStartScript("window." + name + " = (...a) => window.webkit.messageHandlers." + name +
                   ".postMessage(JSON.stringify(a));");
  }

  int addStartScript(const std::string& js) override {
    if (!onOwnThread("addStartScript")) return -1;
    scripts_.emplace_back(js);
    addToManager(js);
    return static_cast<int>(scripts_.size()) - 1;
  }

  void replaceStartScript(int place, const std::string& js) override {
    if (!onOwnThread("replaceStartScript")) return;
    if (place < 0 || static_cast<std::size_t>(place) >= scripts_.size()) return;
    scripts_[static_cast<std::size_t>(place)] = js;
    // The manager can only append, so the whole list goes in again in its order.
    webkit_user_content_manager_remove_all_scripts(ucm_);
    for (const auto& s : scripts_) addToManager(s);
  }

  void setHtml(const std::string& html) override {
    if (!onOwnThread("setHtml")) return;
    // A base of its own keeps the built-in pages apart from any site; data: images still load.
    ++pageSerial_;
    if (!closed_) webkit_web_view_load_html(view_, withoutNul(html).c_str(), "about:blank");
  }

  void navigate(const std::string& url) override {
    if (!onOwnThread("navigate")) return;
    ++pageSerial_;
    if (!closed_) webkit_web_view_load_uri(view_, withoutNul(url).c_str());
  }

  unsigned long pageSerial() override { return pageSerial_; }

  void runScript(const std::string& js) override {
    if (!onOwnThread("runScript")) return;
    if (closed_) return;
    webkit_web_view_evaluate_javascript(
        view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer) {
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (v) g_object_unref(v);
          if (err) g_error_free(err);
        },
        nullptr);
  }

  void dispatch(std::function<void()> fn) override { queue_->push(std::move(fn)); }

  void run() override {
    if (!onOwnThread("run")) return;
    if (closed_) {
      queue_->end();
      return;
    }
    gtk_widget_show_all(window_);
    running_ = true;
    gtk_main();
    running_ = false;
    queue_->end();
  }

  void close() override {
    if (!onOwnThread("close")) return;
    if (!closed_) gtk_widget_destroy(window_);
  }

  unsigned long nativeHandle() override {
    if (!onOwnThread("nativeHandle")) return 0;
    if (closed_) return 0;
    return linux_impl::x11WindowId(gtk_widget_get_window(window_));
  }

  void snapshot(std::function<void(std::string png)> done) override {
    if (!onOwnThread("snapshot")) return;
    if (closed_) {
      done("");
      return;
    }
    struct Job {
      std::shared_ptr<DispatchQueue> queue;
      std::function<void(std::string)> done;
    };
    auto* job = new Job{queue_, std::move(done)};
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          std::unique_ptr<Job> job(static_cast<Job*>(p));
          GError* err = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
          std::string png;
          if (surface) {
            cairo_surface_write_to_png_stream(
                surface,
                [](void* closure, const unsigned char* bytes, unsigned int n) {
                  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), n);
                  return CAIRO_STATUS_SUCCESS;
                },
                &png);
            cairo_surface_destroy(surface);
          }
          if (err) g_error_free(err);
          // The caller's function may touch the window, which may be gone by now.
          if (!job->queue->ended()) job->done(std::move(png));
        },
        job);
  }

 private:
  // Only the window's thread may touch GTK and WebKit; a call from elsewhere is refused loudly.
  bool onOwnThread(const char* operation) const {
    if (std::this_thread::get_id() == owner_) return true;
    logf("window: {} refused off the window's thread", operation);
    return false;
  }

  void addToManager(const std::string& js) {
    WebKitUserScript* s = webkit_user_script_new(withoutNul(js).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, s);
    webkit_user_script_unref(s);
  }

  static void onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    self->closed_ = true;
    self->queue_->end();
    if (self->running_) gtk_main_quit();
  }

  // The address counts from the commit on: before it, the old page's scripts still run.
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<WebKitWindow*>(data)->callers_.shown = uri ? uri : "";
  }

  static void onViewClose(WebKitWebView*, gpointer data) { static_cast<WebKitWindow*>(data)->close(); }

  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->opts_.appName.c_str());
    guint64 v[3];
    versionNumbers(self->opts_.appVersion, v);
    webkit_application_info_set_version(info, v[0], v[1], v[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    if (self->session_) {
      g_signal_handlers_disconnect_by_data(self->session_, self);
      g_object_unref(self->session_);
    }
    self->session_ = WEBKIT_AUTOMATION_SESSION(g_object_ref(session));
    g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), self);
  }

  // The session drives the app's one view; it never gets a window of its own.
  static WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<WebKitWindow*>(data);
    return self->closed_ ? nullptr : self->view_;
  }

  WindowOptions opts_;
  std::thread::id owner_;
  std::shared_ptr<DispatchQueue> queue_;
  WebKitWebContext* ctx_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  WebKitWebView* view_ = nullptr;  // owned by window_
  WebKitAutomationSession* session_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::map<std::string, std::unique_ptr<Binding>> bindings_;
  std::vector<std::string> scripts_;  // the start scripts in their order
  Callers callers_;
  bool closed_ = false;
  unsigned long pageSerial_ = 0;
  bool running_ = false;
};

}  // namespace

Result<std::unique_ptr<Window>> createWindow(const WindowOptions& opts) {
  // Under a virtual display the composited mode only costs memory.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // Window handles, placement and pictures are X11 matters in this build.
  gdk_set_allowed_backends("x11");
  // The window's class comes from the program's name, and the desktop entry names the class: it
  // must not depend on the name the app was started by (the package's tavrixlink command).
  g_set_prgname(opts.appName.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return Error("no display (DISPLAY is not set)");
    return Error(std::string("cannot open display ") + display);
  }
  return std::unique_ptr<Window>(new WebKitWindow(opts));
}

}  // namespace tvx::platform
