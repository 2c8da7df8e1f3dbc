// The demo office: serves the Tavrix web service, the coordination server and the office PCs on
// loopback, from one office description.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "office.h"

namespace office {
// Runs the office from start to end: registrars in the module files fill one list before main,
// which reads the description, starts the modules in order and writes the result files. The list
// is a function-local static, so it exists whenever the first registrar runs. Modules share one
// Office object, reading its description and adding settings, ready entries and deferred servers.
std::vector<Module>& modules() {
  static std::vector<Module> list;
  return list;
}

}  // namespace office

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  // Written beside the target and renamed, so a reader finds the old file or the new one; the
  // inner scope closes the stream before the rename.
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

int usage() {
  std::cerr << "usage: office-sim --office FILE --settings-out FILE [--ready-out FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string officePath, settingsOut, readyOut;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--office") {
      if (!next(officePath)) return usage();
    } else if (a == "--settings-out") {
      if (!next(settingsOut)) return usage();
    } else if (a == "--ready-out") {
      if (!next(readyOut)) return usage();
    } else {
      return usage();
    }
  }
  if (officePath.empty() || settingsOut.empty()) return usage();

  office::Office o;
  {
    auto slash = settingsOut.rfind('/');
    // "out/s.json" gives "out", "/s.json" gives "/", and "s.json" gives ".".
    o.folder = slash == std::string::npos ? "." : settingsOut.substr(0, slash == 0 ? 1 : slash);
  }
  {
    std::ifstream in(officePath);
    std::stringstream ss;
    ss << in.rdbuf();
    o.description = office::Json::parse(ss.str(), nullptr, false);
    if (!in || o.description.is_discarded() || !o.description.is_object()) {
      std::cerr << "office-sim: cannot read the office description " << officePath << "\n";
      return 1;
    }
  }

  // Signals are taken by a thread of their own so servers shut down cleanly.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocked before modules start, because new threads inherit this mask; otherwise a signal could
  // end the process instead of reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto& mods = office::modules();
  // Order matters: desktops (10) writes the 3389 relay targets into the description that pcs (20)
  // then reads.
  std::sort(mods.begin(), mods.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  for (auto& m : mods) {
    std::string error;
    if (!m.start(o, error)) {
      std::cerr << "office-sim: " << m.name << ": " << error << "\n";
      return 1;
    }
  }
  for (auto& serve : o.serveLater) serve();
  // The servers run now, and an admin route may change the same documents under this lock.
  std::string settingsText, readyText;
  {
    std::lock_guard lock(o.mu);
    settingsText = o.settings.dump(2);
    readyText = o.ready.dump(2);
  }
  if (!writeFile(settingsOut, settingsText)) {
    std::cerr << "office-sim: cannot write " << settingsOut << "\n";
    return 1;
  }
  if (!readyOut.empty() && !writeFile(readyOut, readyText)) {
    std::cerr << "office-sim: cannot write " << readyOut << "\n";
    return 1;
  }
  // Printed after the files are in place, so whoever waits for this line can read them.
  std::cout << "office-sim: ready\n" << std::flush;
  int sig = 0;
  sigwait(&set, &sig);
  // Skips destructors, since detached threads may still be using the Office.
  std::_Exit(0);
}
