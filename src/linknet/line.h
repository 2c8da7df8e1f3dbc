#pragma once
// The line to a PC: how the mesh reaches it and how long its desktop port takes to answer,
// from which the app stretches its waits and the desktop client's time-out.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/duration.h"
#include "core/sync.h"
#include "linknet/node.h"

namespace tvx::linknet {

// The environment variable that imposes a delay, to try the slow-line behaviour on a fast line.
inline constexpr const char* lineRttVariable = "TAVRIX_LINE_RTT_MS";

struct Line {
  // "direct ADDR", "relay NAME", "no connection yet", "unknown" or "trial".
  std::string Path;
  // Time to open the desktop port; the limit on a time-out; 0 when nothing was measured.
  Duration RTT{0};
  // Empty when the port answered.
  std::string Err;

  bool Slow() const;
  // The base stretched by eight round trips, at most 90 s.
  Duration Patience(Duration base) const;
  // "/timeout:N" in milliseconds for the desktop client.
  std::string DesktopTimeoutArg() const;
  // The delay for the slow-line notice: "?", "> 10 s" or "0.6 s".
  std::string Seconds() const;
  std::string String() const;

  bool operator==(const Line&) const = default;
};

// Measures once; the node may be absent. `clock` times the connection.
Line MeasureLine(const std::shared_ptr<Node>& node, const std::string& pcName, Duration limit,
                 const Clock& clock = realClock());

// The lines measured through one node's network, each kept for a minute once it answered.
class LineCache {
 public:
  // A measurement of up to 60 s ago when there is one; only answered lines are kept.
  Line LineTo(const std::shared_ptr<Node>& node, const std::string& pcName, const Clock& clock = realClock());

 private:
  struct Kept {
    Line line;
    std::chrono::steady_clock::time_point when;
  };
  std::mutex mu_;
  std::map<std::string, Kept> kept_;
};

// A fresh measurement as one text, for diagnostics.
std::string PathTo(const std::shared_ptr<Node>& node, const std::string& pcName);

}  // namespace tvx::linknet
