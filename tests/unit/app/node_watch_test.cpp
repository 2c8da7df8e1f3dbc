/*
 * Checks how waitForLostLogin turns the node's states into its answer: true when a login or an
 * approval is needed, false when the node has stopped or there is none. The sleeper changes the
 * state between polls, so no real time passes.
 */
#include "app/node_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_node.h"

namespace tvx::app {
namespace {

using linknet::testing::FakeNode;

// The node goes through the given states, one per status asked; the sleeper moves it on.
struct Scripted {
  std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
  std::vector<std::string> states;
  std::size_t next = 0;
  int sleeps = 0;

  bool run() {
    // The first state is set before the call and each sleep sets the next, so three states ending
    // in NeedsLogin give two sleeps.
    node->setState(states.at(next++));
    return waitForLostLogin(node, [this](std::chrono::nanoseconds) {
      sleeps++;
      if (next < states.size()) node->setState(states[next++]);
    });
  }
};

TEST(WaitForLostLogin, AnswersWhenTheNodeNeedsALoginOrIsClosed) {
  struct Case {
    std::vector<std::string> states;
    bool lost;
    int sleeps;
  } cases[] = {
      {{"Running", "Running", "NeedsLogin"}, true, 2},
      {{"Starting", "NeedsMachineAuth"}, true, 1},
      {{"Running", "Stopped"}, false, 1},
      {{"NeedsLogin"}, true, 0},
  };
  for (const auto& c : cases) {
    Scripted s;
    s.states = c.states;
    EXPECT_EQ(s.run(), c.lost) << c.states.back();
    EXPECT_EQ(s.sleeps, c.sleeps) << c.states.back();
  }
}

TEST(WaitForLostLogin, AFailedStatusIsAskedAgainAndNoNodeIsNothingToWatch) {
  auto node = std::make_shared<FakeNode>();
  node->setStatusFails(true);
  int sleeps = 0;
  bool lost = waitForLostLogin(node, [&](std::chrono::nanoseconds) {
    // Two sleeps pass with the status still failing, which must neither end the wait nor count as
    // a lost login.
    if (++sleeps == 3) {
      node->setStatusFails(false);
      node->setState("NeedsLogin");
    }
  });
  EXPECT_TRUE(lost);
  EXPECT_EQ(sleeps, 3);
  EXPECT_FALSE(waitForLostLogin(nullptr));
}

}  // namespace
}  // namespace tvx::app
