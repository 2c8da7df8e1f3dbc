// A small X client for the tests: top-level windows of given sizes and colours, optionally
// answering pings, claiming another process id, or showing an information dialog.
//
//   tvx-test-window [--ping] [--claim-pid P] [--dialog DEPTH] [--count N] [--ready FILE]
//                   [--title T] WxH[+X+Y][:magenta|green|grey][:dock|above|unmapped|override]...
//
// SIGUSR1 swaps magenta and green in every window. "ready" is written to the ready file once
// every window is mapped; "accepted" is printed when the dialog's accept control is clicked, and
// "key NAME ctrl=0|1" for each key pressed in a window. --own-clipboard silent takes the
// clipboard and answers nobody; --own-clipboard stall starts every transfer and never goes on.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One window as asked for on the command line; the defaults stand for whatever the argument leaves
// out.
struct Look {
  int w = 300, h = 200, x = 0, y = 0;
  // Set when the argument gave a full position, which is then also announced to the window
  // manager.
  bool placed = false;
  std::string colour = "grey";
  std::string flag;
};

// A created window with its current colour, which SIGUSR1 needs in order to pick the other one.
struct Made {
  Window id = 0;
  Look look;
};

// Pixels are written as 0xRRGGBB, which suits a true-colour visual with eight bits per channel.
// Unknown names give grey.
unsigned long pixelOf(const std::string& colour) {
  if (colour == "magenta") return 0xff00ff;
  if (colour == "green") return 0x00ff00;
  return 0x808080;
}

// Splits at the colons: "200x100+5+6:green:dock" gives a placed window of 200 by 100 at 5,6 with
// colour green and flag dock.
Look parseLook(const std::string& s) {
  Look out;
  std::string geom = s, rest;
  if (auto c = s.find(':'); c != std::string::npos) {
    geom = s.substr(0, c);
    rest = s.substr(c + 1);
  }
  // A bare "300x200" matches two numbers, so the position stays 0,0 and placed stays false.
  if (std::sscanf(geom.c_str(), "%dx%d+%d+%d", &out.w, &out.h, &out.x, &out.y) == 4) out.placed = true;
  while (!rest.empty()) {
    std::string part = rest;
    if (auto c = rest.find(':'); c != std::string::npos) {
      part = rest.substr(0, c);
      rest = rest.substr(c + 1);
    } else {
      rest.clear();
    }
    if (part == "magenta" || part == "green" || part == "grey") {
      out.colour = part;
    } else {
      // There is room for one flag, so the last word that is no colour wins.
      out.flag = part;
    }
  }
  return out;
}

// Xlib takes properties of format 32 as an array of long, even where long has 64 bits, so pid must
// stay a long.
void setPid(Display* d, Window w, long pid) {
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
}

// Atom is an unsigned long, so the vector already has the layout Xlib expects for format 32.
void setAtoms(Display* d, Window w, const char* prop, std::vector<const char*> names) {
  std::vector<Atom> atoms;
  for (const char* n : names) atoms.push_back(XInternAtom(d, n, False));
  XChangeProperty(d, w, XInternAtom(d, prop, False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

}  // namespace

int main(int argc, char** argv) {
  bool ping = false;
  long pid = ::getpid();
  int dialogDepth = -1, count = 1;
  std::string ready, title = "tvx test window", clipboardMode;
  std::vector<Look> looks;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ping") ping = true;
    else if (a == "--claim-pid" && i + 1 < argc) pid = std::atol(argv[++i]);
    else if (a == "--dialog" && i + 1 < argc) dialogDepth = std::atoi(argv[++i]);
    else if (a == "--count" && i + 1 < argc) count = std::atoi(argv[++i]);
    else if (a == "--ready" && i + 1 < argc) ready = argv[++i];
    else if (a == "--title" && i + 1 < argc) title = argv[++i];
    else if (a == "--own-clipboard" && i + 1 < argc) clipboardMode = argv[++i];
    else looks.push_back(parseLook(a));
  }
  // A dialog may stand alone; without one there is at least a default window.
  if (looks.empty() && dialogDepth < 0) looks.push_back(Look{});

  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGUSR1);
  sigaddset(&sigs, SIGTERM);
  // The signals must be blocked to arrive through signalfd. Unblocked, their default action would
  // end the process.
  sigprocmask(SIG_BLOCK, &sigs, nullptr);
  int sfd = signalfd(-1, &sigs, SFD_CLOEXEC);

  Window root = DefaultRootWindow(d);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom pingAtom = XInternAtom(d, "_NET_WM_PING", False);
  Atom deleteAtom = XInternAtom(d, "WM_DELETE_WINDOW", False);
  std::vector<Made> made;
  int toMap = 0;
  // The whole list is repeated: two looks with --count 3 make six windows.
  for (int n = 0; n < count; ++n) {
    for (const Look& s : looks) {
      XSetWindowAttributes a{};
      a.background_pixel = pixelOf(s.colour);
      // The window manager does not manage such a window, so it gets no frame and keeps its
      // position.
      a.override_redirect = s.flag == "override";
      // StructureNotifyMask brings the MapNotify events that the ready count below depends on.
      a.event_mask = StructureNotifyMask | ExposureMask | KeyPressMask;
      Window w = XCreateWindow(d, root, s.x, s.y, s.w, s.h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
      XStoreName(d, w, title.c_str());
      setPid(d, w, pid);
      std::vector<Atom> protos = {deleteAtom};
      // Window managers ping windows that list this protocol, so without --ping the window is not
      // asked.
      if (ping) protos.push_back(pingAtom);
      XSetWMProtocols(d, w, protos.data(), static_cast<int>(protos.size()));
      if (s.placed) {
        XSizeHints hints{};
        // Without these hints a window manager is free to choose a place of its own.
        hints.flags = USPosition | PPosition;
        hints.x = s.x;
        hints.y = s.y;
        XSetWMNormalHints(d, w, &hints);
      }
      // Type and state are set before mapping, because the window manager reads them when the
      // window is mapped.
      if (s.flag == "dock") setAtoms(d, w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
      if (s.flag == "above") setAtoms(d, w, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
      // Windows left unmapped send no MapNotify, so counting them would keep "ready" from being
      // written.
      if (s.flag != "unmapped") {
        XMapWindow(d, w);
        ++toMap;
      }
      made.push_back({w, s});
    }
  }
  // Stays 0 without a dialog or at depth 0, and no button event carries window 0.
  Window accept = 0;
  if (dialogDepth >= 0) {
    XSetWindowAttributes a{};
    a.background_pixel = 0xc0c0c0;
    a.event_mask = StructureNotifyMask;
    Window dlg = XCreateWindow(d, root, 0, 0, 320, 160, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWEventMask, &a);
    XStoreName(d, dlg, "[PC] info");
    setPid(d, dlg, pid);
    setAtoms(d, dlg, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});
    Window parent = dlg;
    // Unnamed containers, then the control named "accept" at the given depth below the dialog.
    for (int level = 1; level <= dialogDepth; ++level) {
      XSetWindowAttributes ca{};
      ca.background_pixel = 0xa0a0a0 + static_cast<unsigned long>(level);
      // The innermost window alone selects button events, so a click on a container prints
      // nothing.
      ca.event_mask = level == dialogDepth ? ButtonPressMask | ButtonReleaseMask : NoEventMask;
      // Each level is 4 pixels smaller both ways, so level 3 is 288 by 128. The depth must stay
      // below 35, where the height would reach 0, a size X does not accept.
      Window child = XCreateWindow(d, parent, 2, 2, static_cast<unsigned>(300 - 4 * level),
                                   static_cast<unsigned>(140 - 4 * level), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixel | CWEventMask, &ca);
      if (level == dialogDepth) {
        XStoreName(d, child, "accept");
        accept = child;
      }
      // The children do not select structure events, so mapping them does not disturb the ready
      // count. They become visible with the dialog.
      XMapWindow(d, child);
      parent = child;
    }
    XMapWindow(d, dlg);
    ++toMap;
    // The default look is grey, so SIGUSR1 leaves the dialog alone.
    made.push_back({dlg, Look{}});
  }
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  // A selection needs a window as its owner; the first one made takes it. In any mode but "stall"
  // no branch below answers a request.
  if (!clipboardMode.empty() && !made.empty()) XSetSelectionOwner(d, clipboard, made.front().id, CurrentTime);
  XFlush(d);

  int mapped = 0;
  bool pressed = false;
  for (;;) {
    // Empties Xlib's own queue before waiting: events already read from the connection would not
    // wake the poll below.
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && ev.xmap.event == ev.xmap.window) {
        // Testing for equality writes the file once, even if a window is mapped again later.
        if (++mapped == toMap && !ready.empty()) {
          std::ofstream(ready) << "ready\n";
        }
      } else if (ev.type == ClientMessage && ev.xclient.message_type == protocols &&
                 static_cast<Atom>(ev.xclient.data.l[0]) == pingAtom) {
        // A ping is answered by sending the same message to the root window with its window field
        // changed to the root; the remaining data must go back as it came.
        ev.xclient.window = root;
        XSendEvent(d, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
        XFlush(d);
      } else if (ev.type == SelectionRequest && clipboardMode == "stall") {
        // Offers a PNG, announces it in pieces and then never sends one.
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        Atom targets = XInternAtom(d, "TARGETS", False), png = XInternAtom(d, "image/png", False);
        if (req.target == targets) {
          long list[2] = {static_cast<long>(targets), static_cast<long>(png)};
          XChangeProperty(d, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(list), 2);
        } else {
          // An INCR property announces the size and asks the reader to fetch pieces, which it
          // requests by deleting the property. Nothing here reacts to that, so the reader is left
          // waiting in mid-transfer.
          long size = 5000000;
          XChangeProperty(d, req.requestor, req.property, XInternAtom(d, "INCR", False), 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&size), 1);
        }
        // The reader waits for this notice before it looks at the property, so the stall comes
        // after an apparently good start.
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.property = req.property;
        reply.xselection.time = req.time;
        XSendEvent(d, req.requestor, False, NoEventMask, &reply);
        XFlush(d);
      } else if (ev.type == KeyPress && !IsModifierKey(XLookupKeysym(&ev.xkey, 0))) {
        // Index 0 is the key without Shift, and modifier presses are left out: Ctrl+V prints the
        // single line "key v ctrl=1".
        const char* name = XKeysymToString(XLookupKeysym(&ev.xkey, 0));
        std::printf("key %s ctrl=%d\n", name ? name : "?", (ev.xkey.state & ControlMask) ? 1 : 0);
        // Output to a pipe is held back in a buffer, so a waiting test would not see the line
        // without this.
        std::fflush(stdout);
      } else if (ev.type == ButtonPress && ev.xbutton.window == accept) {
        pressed = true;
      } else if (ev.type == ButtonRelease && ev.xbutton.window == accept && pressed) {
        std::printf("accepted\n");
        std::fflush(stdout);
      }
    }
    pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {sfd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents & POLLIN) {
      signalfd_siginfo si{};
      if (::read(sfd, &si, sizeof(si)) != sizeof(si)) continue;
      // Leaves the outer loop, so the display is closed in order. What remains below is SIGUSR1,
      // the other signal in the set.
      if (si.ssi_signo == SIGTERM) break;
      for (Made& m : made) {
        if (m.look.colour == "grey") continue;
        m.look.colour = m.look.colour == "magenta" ? "green" : "magenta";
        // A new background is not painted by itself; clearing the window makes it show.
        XSetWindowBackground(d, m.id, pixelOf(m.look.colour));
        XClearWindow(d, m.id);
      }
      // The new colours are sent before "swapped" is printed.
      XFlush(d);
      std::printf("swapped\n");
      std::fflush(stdout);
    }
  }
  XCloseDisplay(d);
  return 0;
}
