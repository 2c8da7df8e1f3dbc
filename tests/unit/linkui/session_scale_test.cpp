/*
 * Runs SessionScale against real HTTP servers on loopback ports, some with unusable or late
 * bodies, and expects the first positive percentage or 0. FakePorts starts a server and its thread
 * with each add() and stops them when the test ends. The reading of a body is also tested alone,
 * without a network.
 */
#include "linkui/session_scale.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <thread>

namespace tvx::linkui {
namespace {

using namespace std::chrono_literals;

// Five PC ports on loopback, each answering with its own body after its own delay.
struct FakePorts {
  // Held by pointer, since the thread keeps the address of `server` while the vector grows and
  // moves its elements.
  struct One {
    httplib::Server server;
    std::thread thread;
    int port = 0;
  };
  std::vector<std::unique_ptr<One>> ports;

  void add(std::string body, std::chrono::milliseconds delay = 0ms) {
    auto one = std::make_unique<One>();
    one->server.Get("/api/scala", [body, delay](const httplib::Request&, httplib::Response& r) {
      std::this_thread::sleep_for(delay);
      r.set_content(body, "application/json");
    });
    // Binding first makes the port number known before the thread starts to listen.
    one->port = one->server.bind_to_any_port("127.0.0.1");
    one->thread = std::thread([s = &one->server] { s->listen_after_bind(); });
    while (!one->server.is_running()) std::this_thread::sleep_for(1ms);
    ports.push_back(std::move(one));
  }
  std::vector<int> numbers() const {
    std::vector<int> out;
    for (auto& p : ports) out.push_back(p->port);
    return out;
  }
  ~FakePorts() {
    for (auto& p : ports) {
      // listen_after_bind returns only once the server stops, so stop must come before join or the
      // join would not end.
      p->server.stop();
      p->thread.join();
    }
  }
};

TEST(SessionScale, FirstPositiveAnswerWins) {
  FakePorts f;
  f.add("{\"percento\":0}");
  f.add("not json");
  // The delay lets the unusable answers come in first; they must not end the search.
  f.add("{\"percento\":150}", 50ms);
  f.add("{\"other\":125}");
  f.add("{\"percento\":\"125\"}");
  EXPECT_EQ(SessionScale("127.0.0.1", f.numbers(), 2s), 150);
}

TEST(SessionScale, NothingUsableIsZero) {
  FakePorts f;
  f.add("{\"percento\":-5}");
  f.add("[]");
  f.add("{\"percento\":125}", 800ms);  // beyond the time limit
  std::vector<int> ports = f.numbers();
  ports.push_back(1);  // refused
  EXPECT_EQ(SessionScale("127.0.0.1", ports, 300ms), 0);
}

TEST(SessionScale, BodyForms) {
  EXPECT_EQ(scaleFromBody("{\"percento\":125}"), 125);
  EXPECT_EQ(scaleFromBody("{\"percento\":125.0}"), 125);
  EXPECT_EQ(scaleFromBody(""), 0);
  EXPECT_EQ(scaleFromBody("{\"percento\":null}"), 0);
  // 1e30 is a number but does not fit an int, so it counts as unusable.
  EXPECT_EQ(scaleFromBody("{\"percento\":1e30}"), 0);
}

}  // namespace
}  // namespace tvx::linkui
