#include "platform/linux/x_window_list.h"

#include <X11/extensions/XRes.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace tvx::platform::linux_impl {
namespace {

// Window types and states that put a window in a layer of its own, away from applications.
constexpr std::array kOtherLayerTypes = {
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",         "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",     "_NET_WM_WINDOW_TYPE_SPLASH",
};
constexpr std::array kOtherLayerStates = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW"};

bool inNormalLayer(XConnection& x, Window w) {
  for (Atom t : x.longs(w, x.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM)) {
    for (const char* name : kOtherLayerTypes) {
      if (t == x.atom(name)) return false;
    }
  }
  for (Atom s : x.longs(w, x.atom("_NET_WM_STATE"), XA_ATOM)) {
    for (const char* name : kOtherLayerStates) {
      if (s == x.atom(name)) return false;
    }
  }
  return true;
}

pid_t serverPid(XConnection& x, Window w) {
  int evBase = 0, errBase = 0;
  auto lock = extensionLock();
  if (!XResQueryExtension(x.dpy(), &evBase, &errBase)) return 0;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long n = 0;
  XResClientIdValue* values = nullptr;
  pid_t pid = 0;
  if (XResQueryClientIds(x.dpy(), 1, &spec, &n, &values) == Success) {
    for (long i = 0; i < n; ++i) {
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
    }
    XResClientIdsDestroy(n, values);
  }
  return pid > 0 ? pid : 0;
}

// `pid` and every process below it: a program that starts its window in a child of its own (the
// desktop client's adapter) still owns that window.
std::set<pid_t> familyOf(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream f(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold anything, so the fields count from its end.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid) children.emplace(static_cast<pid_t>(ppid), static_cast<pid_t>(std::stol(name)));
  }
  std::set<pid_t> family = {pid};
  std::vector<pid_t> todo = {pid};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    auto [from, to] = children.equal_range(p);
    for (auto it = from; it != to; ++it) {
      if (family.insert(it->second).second) todo.push_back(it->second);
    }
  }
  return family;
}

}  // namespace

pid_t ownerPid(XConnection& x, Window w) {
  // The server knows the process of every local client for certain; _NET_WM_PID is what the
  // client says of itself, and may come from another machine or a process long gone.
  if (pid_t p = serverPid(x, w)) return p;
  if (auto p = x.cardinal(w, x.atom("_NET_WM_PID"))) return static_cast<pid_t>(*p);
  return 0;
}

std::vector<ClientWindow> windowsOf(XConnection& x, pid_t pid) {
  std::vector<ClientWindow> out;
  if (!x.ok() || pid <= 0) return out;
  std::vector<Window> candidates;
  bool managed = x.hasWindowManager();
  if (managed) {
    for (unsigned long w : x.longs(x.root(), x.atom("_NET_CLIENT_LIST"), XA_WINDOW)) candidates.push_back(w);
  } else {
    candidates = x.children(x.root());
  }
  Atom extents = x.atom("_NET_FRAME_EXTENTS");
  std::vector<std::pair<Window, pid_t>> owned;
  for (Window w : candidates) owned.emplace_back(w, ownerPid(x, w));
  std::set<pid_t> family = {pid};
  if (std::none_of(owned.begin(), owned.end(), [&](const auto& o) { return o.second == pid; })) family = familyOf(pid);
  for (const auto& [w, owner] : owned) {
    if (!family.count(owner)) continue;
    XWindowAttributes a{};
    x.clearError();
    // A window that vanished since the list was read fails here and is passed over.
    if (!XGetWindowAttributes(x.dpy(), w, &a) || x.lastError() != 0) continue;
    if (a.map_state != IsViewable || a.override_redirect) continue;
    int rx = 0, ry = 0;
    Window child = 0;
    if (!XTranslateCoordinates(x.dpy(), w, x.root(), 0, 0, &rx, &ry, &child) || x.lastError() != 0) continue;
    ClientWindow c;
    c.id = w;
    if (managed) {
      auto e = x.longs(w, extents, XA_CARDINAL);
      if (e.size() == 4) {
        c.left = static_cast<int>(e[0]);
        c.right = static_cast<int>(e[1]);
        c.top = static_cast<int>(e[2]);
        c.bottom = static_cast<int>(e[3]);
      }
    }
    c.clientW = a.width;
    c.clientH = a.height;
    c.x = rx - c.left;
    c.y = ry - c.top;
    c.w = a.width + c.left + c.right;
    c.h = a.height + c.top + c.bottom;
    c.normalLayer = inNormalLayer(x, w);
    out.push_back(c);
  }
  return out;
}

const ClientWindow* largest(const std::vector<ClientWindow>& list) {
  const ClientWindow* best = nullptr;
  for (const auto& c : list) {
    if (best == nullptr || static_cast<long>(c.w) * c.h > static_cast<long>(best->w) * best->h) best = &c;
  }
  return best;
}

const ClientWindow* boundsWindow(const std::vector<ClientWindow>& list) {
  const ClientWindow* best = nullptr;
  for (const auto& c : list) {
    if (!c.normalLayer || c.w < 200 || c.h < 150) continue;
    if (best == nullptr || static_cast<long>(c.w) * c.h > static_cast<long>(best->w) * best->h) best = &c;
  }
  return best;
}

}  // namespace tvx::platform::linux_impl
