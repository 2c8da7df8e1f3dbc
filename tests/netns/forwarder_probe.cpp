// The app's node and its port forwarder in a test office's namespace, as `connect` sets them up:
// the PC page on 127.0.0.1:8765 and the PC's desktop port on 127.0.0.1:13389, both through the
// node to the current PC. Then it takes commands on standard input, one a line:
//   dial PC PORT MILLISECONDS   one dial through the node; prints "dial ok after N ms" or
//                               "dial failed after N ms: WHY"
// and closes the node at the end of its input.
//   tvx-forwarder-probe STATE_DIR CONTROL_URL HOST_NAME PC   (the office's key in TVX_PROBE_KEY)
// Prints "ready" once the ports are open; the forwarder's own lines start with "forwarder: ".
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "core/error.h"
#include "linknet/forwarder.h"
#include "linknet/node.h"
#include "probe_options.h"

using namespace std::chrono_literals;

namespace {

void line(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

long msSince(std::chrono::steady_clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tvx-forwarder-probe STATE_DIR CONTROL_URL HOST_NAME PC\n");
    return 2;
  }
  auto node = tvx::linknet::createNode(probeOptions(argv));
  if (!node) {
    line("create: " + node.error().text());
    return 1;
  }
  if (auto up = (*node)->waitUp(std::chrono::steady_clock::now() + 60s); !up) {
    line("up: " + up.error().text());
    (*node)->close();
    return 1;
  }
  int failed = 0;
  {
    tvx::linknet::Forwarder forwarder(*node);
    forwarder.SetPC(argv[4]);
    auto log = [](const std::string& text) { line("forwarder: " + text); };
    for (auto [local, port] : {std::pair{"127.0.0.1:8765", 8765}, std::pair{"127.0.0.1:13389", 3389}}) {
      if (auto st = forwarder.Reach(local, port, log); !st) {
        line(std::string("reach ") + local + ": " + st.error().text());
        failed = 1;
      }
    }
    if (!failed) line("ready");
    std::string command;
    while (!failed && std::getline(std::cin, command)) {
      std::istringstream words(command);
      std::string verb, pc;
      int port = 0;
      long limit = 0;
      if (!(words >> verb >> pc >> port >> limit) || verb != "dial") {
        line("no such command: " + command);
        continue;
      }
      auto started = std::chrono::steady_clock::now();
      auto conn = (*node)->dial(pc, port, started + std::chrono::milliseconds(limit));
      long took = msSince(started);
      line(conn ? "dial ok after " + std::to_string(took) + " ms"
                : "dial failed after " + std::to_string(took) + " ms: " + conn.error().text());
    }
  }
  (*node)->close();
  return failed;
}
