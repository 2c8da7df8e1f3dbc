// The office hub: office-hub --config hub.json [--ready-out ready.json]
#include <signal.h>

#include <cstdio>
#include <string>

#include "core/files.h"
#include "hub.h"

int main(int argc, char** argv) {
  std::string configPath, readyOut;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // A flag given last, without its value, falls through to the usage message. Exit status 2
    // means a bad command line; 1 means a file, the configuration or the start failed.
    if (a == "--config" && i + 1 < argc) {
      configPath = argv[++i];
    } else if (a == "--ready-out" && i + 1 < argc) {
      readyOut = argv[++i];
    } else {
      std::fprintf(stderr, "usage: office-hub --config FILE [--ready-out FILE]\n");
      return 2;
    }
  }
  if (configPath.empty()) {
    std::fprintf(stderr, "usage: office-hub --config FILE [--ready-out FILE]\n");
    return 2;
  }
  auto text = tvx::files::read(configPath);
  if (!text) {
    std::fprintf(stderr, "office-hub: cannot read %s\n", configPath.c_str());
    return 1;
  }
  auto config = hub::parseConfig(*text);
  if (!config) {
    std::fprintf(stderr, "office-hub: %s: %s\n", configPath.c_str(), config.error().text().c_str());
    return 1;
  }
  // Blocked before the hub exists, because threads inherit the mask of the thread that makes them:
  // a SIGTERM or SIGINT then stays pending for the sigwait below instead of ending the process
  // before h.stop().
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the other side has closed then returns an error rather than killing
  // the hub.
  signal(SIGPIPE, SIG_IGN);

  hub::Hub h(*config);
  if (auto s = h.start(); !s) {
    std::fprintf(stderr, "office-hub: %s\n", s.error().text().c_str());
    return 1;
  }
  if (!readyOut.empty()) {
    if (auto w = tvx::files::write(readyOut, h.ready().dump(2) + "\n", 0644); !w) {
      std::fprintf(stderr, "office-hub: cannot write %s\n", readyOut.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "office-hub: ready\n");
  int sig = 0;
  sigwait(&set, &sig);
  h.stop();
  return 0;
}
