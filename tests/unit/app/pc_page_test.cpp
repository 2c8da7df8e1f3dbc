// When the PC's page counts as answering: any status below 500 shows it, a server error or no
// answer within the wait keeps the app's own page.
#include "app/pc_page.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "support/loopback_server.h"

namespace tvx::app {
namespace {

using namespace std::chrono_literals;

TEST(PageAnswers, AStatusBelowFiveHundredShowsThePageAndAServerErrorDoesNot) {
  struct Case {
    int status;
    bool answers;
  } cases[] = {{200, true}, {302, true}, {404, true}, {499, true}, {500, false}, {503, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    testing::LoopbackServer page([&](httplib::Server& s) {
      s.Get("/", [&](const httplib::Request&, httplib::Response& r) { r.status = c.status; });
    });
    EXPECT_EQ(pageAnswers(page.base() + "/", 5s, "TavrixLink", std::stop_token()), c.answers);
  }
}

TEST(PageAnswers, NoServerOrNoAnswerWithinTheWaitIsNoAnswer) {
  // A port held by a socket that never listens refuses, and no other program can take it meanwhile.
  int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  EXPECT_FALSE(pageAnswers(refused, 2s, "TavrixLink", std::stop_token()));
  ::close(held);

  testing::LoopbackServer slow([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& r) {
      std::this_thread::sleep_for(1s);
      r.status = 200;
    });
  });
  // The page would answer, but after the wait: the wait is the request's limit.
  EXPECT_FALSE(pageAnswers(slow.base() + "/", 100ms, "TavrixLink", std::stop_token()));
}

}  // namespace
}  // namespace tvx::app
