/*
 * Runs the app under WebKitWebDriver and controls it with WebDriver requests over loopback HTTP.
 * start() builds a private home in a temporary directory, starts the driver on a free port and
 * opens a session, upon which the driver launches the app. The page methods go through
 * sessionRequest, which adds the session id, to request, which unwraps the answer or turns it into
 * an Error. port_, driver_ and sessionId_ tie these together, and the session must be deleted
 * before the driver is stopped so that the app can shut down by itself.
 */
#include "integration/support_app_session.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "core/files.h"
#include "integration/support_display.h"

namespace tvx::itest {
namespace {

using json::Json;
using namespace std::chrono_literals;

// The WebDriver standard returns an element reference under this fixed member name.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Binds to port 0 so the kernel picks a free port, then reads the number back. The socket is
// closed before the driver opens the port, so another process can take it in between; start()
// tries again for that reason. Failure gives 0.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A file that cannot be opened reads as an empty string. logs() and childOf() count on this for a
// log not yet written and a process that has just gone.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Padding and line breaks are skipped, and a character outside the alphabet gives no result at all
// instead of partial data.
std::optional<std::string> base64Decode(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=' || c == '\n' || c == '\r') continue;
    int v = value(c);
    if (v < 0) return std::nullopt;
    // Each character adds six bits, and a byte is taken as soon as eight are there. For "TW" the
    // values 19 and 22 make 1238 in 12 bits; shifting right by 4 gives 77, the letter M, and 4
    // bits wait for the next character. Bits already used stay above them and are masked off by
    // 0xff.
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buf >> bits) & 0xff));
    }
  }
  return out;
}

// Follows JavaScript for the values a script can return: null, false, 0 and the empty string are
// false, while arrays and objects are true even when empty.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return true;
}

// The program started by the driver, found by its parent.
pid_t childOf(pid_t parent) {
  auto dir = std::unique_ptr<DIR, int (*)(DIR*)>(::opendir("/proc"), ::closedir);
  if (!dir) return 0;
  while (dirent* e = ::readdir(dir.get())) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries of /proc that are not wholly a number, such as self.
    if (pid <= 0 || *end != '\0') continue;
    std::string stat = readText("/proc/" + std::string(e->d_name) + "/stat");
    // The name in parentheses may hold blanks; the fields after it are separated by one.
    auto close = stat.rfind(')');
    // Also catches a process that ended after its entry was listed, whose stat then reads as
    // empty.
    if (close == std::string::npos) continue;
    // Steps over the parenthesis and the blank: from "42 (a b) S 7" the rest is "S 7", giving
    // state S and parent 7.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    // A zombie has already exited and only waits to be reaped, so it does not count as a running
    // child.
    if (ppid == parent && state != 'Z') return static_cast<pid_t>(pid);
  }
  return 0;
}

}  // namespace

// The session object exists from early on, so a return with an error destroys it and its
// destructor stops a driver that was already started.
Result<std::unique_ptr<AppSession>> AppSession::start(AppOptions opts) {
  auto display = sharedDisplay();
  if (!display) return Error::wrap("display", display.error());

  std::unique_ptr<AppSession> s(new AppSession);
  s->compositing_ = opts.compositing;
  try {
    s->tmpDir_ = std::make_unique<testing::TempDir>("tvx-app");
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  s->tmp_ = s->tmpDir_->path;
  s->home_ = s->tmp_ + "/home";
  for (const char* sub : {"/.local/share", "/.cache", "/.config"}) {
    if (auto st = files::makeDirs(s->home_ + sub); !st) return st.error();
  }
  // opts is a copy, so adding to its environment does not touch the caller's options. The path
  // reaches the app through the driver's environment below.
  if (opts.settings) {
    const std::string path = s->tmp_ + "/settings.json";
    if (auto st = files::write(path, json::dump(*opts.settings)); !st) return st.error();
    opts.env.push_back("TAVRIX_SETTINGS=" + path);
  }
  // Runs before the driver and the app exist, so the app finds the prepared files at its first
  // start.
  if (opts.prepare) {
    if (auto st = files::makeDirs(s->supportDir()); !st) return st.error();
    opts.prepare(s->supportDir());
  }

  std::string binary = opts.binary;
  if (binary.empty()) {
    const char* bundle = std::getenv("TVX_BUNDLE");
    if (!bundle || !*bundle) return Error("TVX_BUNDLE is not set");
    binary = std::string(bundle) + "/Contents/MacOS/TavrixLink";
  }
  if (!files::exists(binary)) return Error("the app is not built: " + binary);

  // A failed attempt ends in stopDriver(), which empties driver_ and so lets the loop go on with a
  // new port. A driver that answers stays set and ends the loop.
  for (int attempt = 0; attempt < 3 && !s->driver_; ++attempt) {
    s->port_ = freeLoopbackPort();
    process::Launch launch;
    launch.argv = {"WebKitWebDriver", "--port=" + std::to_string(s->port_)};
    // Home and the XDG directories all point into the temporary directory, which keeps the user's
    // own settings and caches out of the test.
    launch.env = {"DISPLAY=" + *display,
                "DBUS_SESSION_BUS_ADDRESS=disabled:",
                "HOME=" + s->home_,
                "XDG_DATA_HOME=" + s->home_ + "/.local/share",
                "XDG_CACHE_HOME=" + s->home_ + "/.cache",
                "XDG_CONFIG_HOME=" + s->home_ + "/.config",
                "TAVRIX_AUTOMATION=1",
                std::string("WEBKIT_DISABLE_COMPOSITING_MODE=") + (opts.compositing ? "0" : "1")};
    launch.env.insert(launch.env.end(), opts.env.begin(), opts.env.end());
    launch.out = process::Output::AppendFile;
    launch.outFile = s->tmp_ + "/driver.log";
    launch.errToOut = true;
    // A group of its own, so the app and its web processes go with the driver.
    launch.newSession = true;
    auto child = process::start(launch);
    // Returns at once instead of trying again, because another port would not help a program that
    // cannot be started.
    if (!child) return Error::wrap("start WebKitWebDriver", child.error());
    s->driver_ = std::move(*child);
    bool ready = false;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (!s->driver_->running()) break;  // most likely the port was taken meanwhile
      // An answer to /status shows that the driver accepts requests; a running process alone does
      // not. The short limit keeps one stalled answer from using up the ten seconds.
      if (s->request("GET", "/status", nullptr, 2s)) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (!ready) s->stopDriver();
  }
  if (!s->driver_) return Error("WebKitWebDriver did not start: " + s->logs());

  Json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"browserName", "TavrixLink"},
                   {"webkitgtk:browserOptions", {{"binary", binary}, {"args", opts.args}}}}}}}};
  // Creating the session includes launching the app, hence a limit of its own. request() takes
  // whole seconds, so a fraction is cut off: 1500 ms would become 1 s.
  auto created = s->request("POST", "/session", &caps,
                            std::chrono::duration_cast<std::chrono::seconds>(opts.startLimit));
  if (!created) return Error("new session: " + created.error().text() + "\n" + s->logs());
  const Json* id = json::member(*created, "sessionId");
  if (!id || !id->is_string()) return Error("new session: no session id in " + json::dump(*created));
  // Set only once the session exists, so the destructor does not try to delete one that was never
  // made.
  s->sessionId_ = id->get<std::string>();
  return s;
}

AppSession::~AppSession() {
  if (!sessionId_.empty() && driver_ && driver_->running()) {
    // Looked up before the session is deleted, while the app is still the driver's child.
    pid_t app = childOf(driver_->pid());
    (void)deleteSession();
    // Lets the app finish its own shutdown before the rest is stopped.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         app != 0 && ::kill(app, 0) == 0 && childOf(driver_->pid()) == app && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
    }
  }
  stopDriver();
}

// The driver leads its own session, so its process id is also its group id, and the negative
// number signals the app and web processes along with it. The id is kept in a local because it is
// needed after the driver has been waited for.
void AppSession::stopDriver() {
  if (!driver_) return;
  const pid_t group = driver_->pid();
  ::kill(-group, SIGTERM);
  // The group gets five seconds to end by itself before it is killed; the wait() that follows
  // reaps the driver.
  if (!driver_->waitFor(5000ms)) {
    ::kill(-group, SIGKILL);
    driver_->wait();
  }
  // Whatever of the group outlived the driver (the app, its web processes).
  if (::kill(-group, 0) == 0) ::kill(-group, SIGKILL);
  // Makes a second call do nothing and tells the loop in start() that no driver is left.
  driver_.reset();
}

pid_t AppSession::driverPid() const { return driver_ ? driver_->pid() : 0; }

std::string AppSession::logs() const {
  std::string out = "--- WebKitWebDriver and app output ---\n" + readText(tmp_ + "/driver.log");
  std::string appLog = readText(supportDir() + "/app.log");
  if (!appLog.empty()) out += "--- app.log ---\n" + appLog;
  return out;
}

// Returns the "value" member that wraps WebDriver answers, or null if there is none. No
// connection, a body that is not JSON and a status of 400 or more each become an Error naming the
// method and path.
Result<Json> AppSession::request(const std::string& method, const std::string& path, const Json* body,
                                 std::chrono::seconds limit) {
  httplib::Client cli("127.0.0.1", port_);
  cli.set_connection_timeout(5, 0);
  cli.set_read_timeout(static_cast<time_t>(limit.count()), 0);
  cli.set_write_timeout(10, 0);
  // A POST without a body still sends an empty object, since WebDriver expects JSON there. GET and
  // DELETE ignore this text.
  const std::string text = body ? json::dump(*body) : "{}";
  httplib::Result res = method == "GET"      ? cli.Get(path)
                        : method == "DELETE" ? cli.Delete(path)
                                             : cli.Post(path, text, "application/json");
  // Without a connection there is no response to read, so this check must come before the body and
  // status are used.
  if (!res) return Error(method + " " + path + ": " + httplib::to_string(res.error()));
  auto parsed = json::parse(res->body);
  if (!parsed) return Error(method + " " + path + ": HTTP " + std::to_string(res->status) + ": " + res->body);
  const Json* value = json::member(*parsed, "value");
  Json v = value ? *value : Json();
  if (res->status >= 400) {
    std::string err, msg;
    json::read(v, "error", err);
    json::read(v, "message", msg);
    return Error(method + " " + path + ": " + err + ": " + msg);
  }
  return v;
}

Result<Json> AppSession::sessionRequest(const std::string& method, const std::string& path, const Json* body) {
  // An empty id would give a path such as /session//url, so the call stops here with a clear
  // message.
  if (sessionId_.empty()) return Error("no session");
  return request(method, "/session/" + sessionId_ + path, body);
}

// The script is run as a function body, so it must use return to hand back a value; without one
// the result is null.
Result<Json> AppSession::executeScript(const std::string& js, const Json& args) {
  Json body = {{"script", js}, {"args", args}};
  return sessionRequest("POST", "/execute/sync", &body);
}

// The driver appends a callback to the arguments, and the call answers when the script invokes it.
Result<Json> AppSession::executeAsyncScript(const std::string& js, const Json& args) {
  Json body = {{"script", js}, {"args", args}};
  return sessionRequest("POST", "/execute/async", &body);
}

// Both outcomes come back as an ok Result, told apart by the resolved member; an Error means that
// the script call itself failed. undefined is turned into null because JSON has no form for it and
// the member would be dropped.
Result<Json> AppSession::settle(const std::string& promiseExpr) {
  // Evaluated inside a then(), so a call that throws at once counts as a rejection too.
  return executeAsyncScript("const done = arguments[arguments.length - 1];\n"
                            "Promise.resolve().then(() => (" +
                            promiseExpr +
                            ")).then(\n"
                            "  v => done({resolved: true, value: v === undefined ? null : v}),\n"
                            "  e => done({resolved: false, reason: String(e && e.message !== undefined ? e.message : e)}));");
}

Result<std::string> AppSession::findElement(const std::string& css) {
  Json body = {{"using", "css selector"}, {"value", css}};
  auto r = sessionRequest("POST", "/element", &body);
  if (!r) return r.error();
  const Json* id = json::member(*r, kElementKey);
  if (!id || !id->is_string()) return Error("no element reference in " + json::dump(*r));
  return id->get<std::string>();
}

Status AppSession::click(const std::string& element) {
  Json body = Json::object();
  auto r = sessionRequest("POST", "/element/" + element + "/click", &body);
  if (!r) return r.error();
  return okStatus();
}

Result<std::string> AppSession::text(const std::string& element) {
  auto r = sessionRequest("GET", "/element/" + element + "/text");
  if (!r) return r.error();
  if (!r->is_string()) return Error("element text is not a string: " + json::dump(*r));
  return r->get<std::string>();
}

Result<Json> AppSession::attribute(const std::string& element, const std::string& name) {
  return sessionRequest("GET", "/element/" + element + "/attribute/" + name);
}

// Presses at a point of the viewport, whatever lies there, where click() goes to a given element.
// The move must come first, because the press and release carry no position of their own.
Status AppSession::clickAt(int x, int y) {
  Json body = {{"actions",
                Json::array({{{"type", "pointer"},
                              {"id", "mouse"},
                              {"parameters", {{"pointerType", "mouse"}}},
                              {"actions", Json::array({{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"},
                                                        {"x", x}, {"y", y}},
                                                       {{"type", "pointerDown"}, {"button", 0}},
                                                       {{"type", "pointerUp"}, {"button", 0}}})}}})}};
  auto r = sessionRequest("POST", "/actions", &body);
  if (!r) return r.error();
  return okStatus();
}

Status AppSession::pressKey(const std::string& key) {
  Json body = {{"actions", Json::array({{{"type", "key"},
                                         {"id", "keyboard"},
                                         {"actions", Json::array({{{"type", "keyDown"}, {"value", key}},
                                                                  {{"type", "keyUp"}, {"value", key}}})}}})}};
  auto r = sessionRequest("POST", "/actions", &body);
  if (!r) return r.error();
  return okStatus();
}

Result<std::string> AppSession::pageSource() {
  auto r = sessionRequest("GET", "/source");
  if (!r) return r.error();
  if (!r->is_string()) return Error("page source is not a string");
  return r->get<std::string>();
}

Result<std::string> AppSession::currentUrl() {
  auto r = sessionRequest("GET", "/url");
  if (!r) return r.error();
  if (!r->is_string()) return Error("URL is not a string");
  return r->get<std::string>();
}

Status AppSession::navigate(const std::string& url) {
  Json body = {{"url", url}};
  auto r = sessionRequest("POST", "/url", &body);
  if (!r) return r.error();
  return okStatus();
}

Result<Json> AppSession::windowRect() { return sessionRequest("GET", "/window/rect"); }

// Asks at least once, even with a limit of zero. The limit is checked only between calls, so a
// slow script can make the wait longer. The last value or error goes into the message to show how
// far the page got.
Status AppSession::waitUntil(const std::string& predicateJs, std::chrono::milliseconds limit) {
  std::string last = "never true";
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    auto r = executeScript(predicateJs);
    if (r && truthy(*r)) return okStatus();
    // A page that is being replaced answers with an error for a moment; keep asking.
    last = r ? "last value " + json::dump(*r) : r.error().text();
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return Error("timed out waiting for `" + predicateJs + "` (" + last + ")");
}

Result<std::string> AppSession::screenshot() {
  // Refused early, because start() switches compositing off in WebKit unless the option asked for
  // it.
  if (!compositing_) return Error("screenshots need AppOptions::compositing");
  auto r = sessionRequest("GET", "/screenshot");
  if (!r) return r.error();
  if (!r->is_string()) return Error("screenshot is not a string");
  auto png = base64Decode(r->get<std::string>());
  if (!png) return Error("screenshot is not base64");
  return *png;
}

Status AppSession::screenshotTo(const std::string& path) {
  auto png = screenshot();
  if (!png) return png.error();
  return files::write(path, *png, 0644);
}

Status AppSession::deleteSession() {
  if (sessionId_.empty()) return okStatus();
  auto r = request("DELETE", "/session/" + sessionId_, nullptr, 20s);
  // Cleared even when the request failed, so the session is not deleted twice and later page calls
  // report that there is none.
  sessionId_.clear();
  if (!r) return r.error();
  return okStatus();
}

}  // namespace tvx::itest
