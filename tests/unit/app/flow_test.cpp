// The connection flow, the PC choice and the PC page on an injected clock, against scripted
// outside parts and a window that records what it is asked to show.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "app/connection_flow.h"
#include "app/context.h"
#include "app/desktop_settings.h"
#include "app/pc_choice.h"
#include "app/pc_page.h"
#include "platform/paths.h"
#include "core/task.h"
#include "core/settings.h"
#include "linkauth/account.h"
#include "support/temp_dir.h"
#include "texts/texts.h"
#include "support/fake_node.h"

using namespace std::chrono_literals;

namespace tvx::app {
namespace {

// What the flow did, in order: "sleep 3s", "page signin", "page choice", "choice update",
// "status TEXT", "navigate URL", "connect", "uplink".
class Story {
 public:
  // The event is stored and the hook chosen under the lock, but the hook runs after its release
  // because it may lead to calls back into this object. It runs on the thread that reported the
  // event and before add() returns, so a quit falls inside the very step that was recorded.
  void add(std::string e) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      events_.push_back(e);
      // An empty prefix would match every event, hence the first test. The seen flag makes the
      // hook fire once even when the event repeats.
      if (!quitAt_.empty() && e.rfind(quitAt_, 0) == 0 && !quitSeen_) {
        quitSeen_ = true;
        hook = quit_;
      }
    }
    if (hook) hook();
  }
  // Quits the app at the first event that starts with `prefix`.
  void quitAt(std::string prefix, std::function<void()> quit) {
    // Arming again clears the seen flag, so a test can use one story for several cases in a row.
    std::lock_guard lock(mu_);
    quitAt_ = std::move(prefix);
    quit_ = std::move(quit);
    quitSeen_ = false;
  }
  std::vector<std::string> events() const {
    // Returns a copy, so callers can loop over it while other threads go on adding events.
    std::lock_guard lock(mu_);
    return events_;
  }
  bool has(const std::string& prefix) const {
    for (const auto& e : events())
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  int count(const std::string& prefix) const {
    // A comparison counts as 0 or 1, so the sum is the number of events that begin with the
    // prefix.
    int n = 0;
    for (const auto& e : events()) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  bool quitSeen() const {
    std::lock_guard lock(mu_);
    return quitSeen_;
  }
  // Also disarms the hook, so a quit arranged for one case cannot fire in the next.
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
    quitAt_.clear();
    quit_ = nullptr;
    quitSeen_ = false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  std::string quitAt_;
  std::function<void()> quit_;
  bool quitSeen_ = false;
};

// Names a page by marks in its HTML; the first mark found wins. Status pages are told apart by the
// first 12 bytes of their text in the current language, so those beginnings must differ from one
// another for the names to be right.
std::string kindOf(const std::string& html) {
  if (html.find("tavrixSignIn") != std::string::npos) return "signin";
  if (html.find("id=\"next\"") != std::string::npos) return "choice";
  if (html.find("tavrixChoosePage") != std::string::npos) return "noanswer";
  for (const char* key : {"no_internet", "service_down", "connecting", "could_not"}) {
    if (html.find(app()->languages.text(key).substr(0, 12)) != std::string::npos) return std::string("status ") + key;
  }
  return "status other";
}

// Stands in for the real window and turns drawing calls into events of the story. Calls that
// matter to no test do nothing, and run() returns at once, so there is no window loop.
class RecordingWindow : public platform::Window {
 public:
  explicit RecordingWindow(Story& story) : story_(story) {}
  void setTitle(const std::string&) override {}
  void setSize(int, int) override {}
  void bind(const std::string&, platform::RawBinding) override {}
  int addStartScript(const std::string&) override { return 0; }
  void replaceStartScript(int, const std::string&) override {}
  void setHtml(const std::string& html) override {
    // The serial rises with each HTML page set, and not with navigate() or a script.
    ++serial_;
    story_.add("page " + kindOf(html));
  }
  void navigate(const std::string& url) override { story_.add("navigate " + url); }
  void runScript(const std::string& js) override {
    // Other scripts are dropped, so an in-place update of the choice is the single script that
    // shows up in the story.
    if (js.find("tvxChoiceUpdate") != std::string::npos) story_.add("choice update");
  }
  unsigned long pageSerial() override { return serial_; }
  // Runs the function at once on the caller's thread, so whatever it draws is in the story when
  // dispatch() returns.
  void dispatch(std::function<void()> fn) override { fn(); }
  void run() override {}
  void close() override {}
  unsigned long nativeHandle() override { return 0; }
  void snapshot(std::function<void(std::string)> done) override { done(""); }

 private:
  Story& story_;
  unsigned long serial_ = 0;
};

linknet::Machine pc(const std::string& name) { return linknet::Machine{name, true, "", ""}; }

// Builds an app context whose clock, pauses, network and window are all fakes. A test fills the
// answer scripts, runs a part of the flow and then reads the story. The members are public because
// the case tables reach them through a FlowTest reference.
class FlowTest : public ::testing::Test {
 public:
  void SetUp() override {
    BuildSettings s = *settings();
    s.config = "https://coord.test:443\nkey\nstudio-pc\n";
    setSettings(s);
    signedIn(true);
    offices({pc("studio-pc")});
    // A pause is recorded before it is handed to the fake sleeper. A hook set on "sleep 3s"
    // therefore stops the app just before that pause begins, not after it.
    ctx_ = std::make_unique<AppContext>(time_.clock(), [this](std::chrono::nanoseconds d) {
      story_.add("sleep " + durationText(std::chrono::duration_cast<Duration>(d)));
      time_.sleeper()(d);
    });
    Outside& o = ctx_->outside;
    o.uplink = [this](const std::string&, std::stop_token) {
      story_.add("uplink");
      // With no script left the internet is fine, so a test lists just the bad answers that come
      // first.
      return next(uplinks_, linknet::uplinkFine);
    };
    o.connect = [this](NetHandles& net, const linkauth::Service&) -> Result<Duration> {
      story_.add("connect");
      Result<Duration> r = next(connects_, Result<Duration>(Duration(5ms)));
      // Only a successful connect publishes the node; after a scripted error the flow has none and
      // must try again.
      if (r) net.publish(node_, nullptr);
      return r;
    };
    o.machines = [this](const std::shared_ptr<linknet::Node>&) {
      // The list is read at each call, so offices() can change what a running choice finds in its
      // next round.
      std::lock_guard lock(mu_);
      return pcs_;
    };
    o.pageAnswers = [this](const std::string&, Duration, const std::string&, std::stop_token) {
      // A page that is not scripted never answers. Tests that let the flow run to its end need a
      // true in pages_, and the others need something that ends the wait.
      return next(pages_, false);
    };
    o.line = [](NetHandles&, const std::string&) { return linknet::Line{"direct x", 5ms, ""}; };
    // The node stays valid until the app quits.
    o.lostLogin = [](const std::shared_ptr<linknet::Node>&, std::stop_token stop) {
      (void)sleepFor(stop, std::chrono::hours(1));
      // Reached once the stop token cuts the hour short, which lets the context join this watch
      // without delay.
      return false;
    };
    ctx_->window.publish(&window_);
  }
  void TearDown() override {
    // The helper threads use the context, so they are joined before the window is withdrawn and
    // the context destroyed.
    helpers_.clear();
    ctx_->window.withdraw();
    ctx_.reset();
  }

  void signedIn(bool yes) {
    linkauth::Account a;
    a.email = "anna@studio.test";
    // The account file is written either way; what makes a user signed in is the session, not the
    // email.
    if (yes) a.session = "ses-1";
    ASSERT_TRUE(linkauth::save(supportPath("account"), a).ok());
  }
  void lastPC(const std::string& name) {
    // Loads the saved settings first, so that only the last PC changes.
    DesktopSettings s = loadDesktopSettings();
    s.last_pc = name;
    ASSERT_TRUE(saveDesktopSettings(s).ok());
  }
  void offices(std::vector<linknet::Machine> list) {
    std::lock_guard lock(mu_);
    pcs_ = std::move(list);
  }
  // Takes the next scripted answer, or the given default once the script is empty. The lock is
  // needed because the flow and its background tasks may ask at the same time.
  template <typename T>
  T next(std::deque<T>& script, T otherwise) {
    std::lock_guard lock(mu_);
    if (script.empty()) return otherwise;
    T v = script.front();
    script.pop_front();
    return v;
  }
  void quitAt(const std::string& event) {
    story_.quitAt(event, [this] { ctx_->stop(); });
  }
  // The page's own press comes from the window's thread, after the drawing.
  void later(std::function<void()> fn) { helpers_.emplace_back(std::move(fn)); }

  // The order of the members matters: the data folder is made first and removed last, the window
  // is built from the story declared above it, and the context comes after the clock and window it
  // uses.
  testing::DataHome home_{"tvx-flow"};
  testing::SavedSettings saved_;
  std::shared_ptr<linknet::testing::FakeNode> node_ = std::make_shared<linknet::testing::FakeNode>();
  std::mutex mu_;
  std::deque<linknet::Uplink> uplinks_;
  std::deque<Result<Duration>> connects_;
  std::deque<bool> pages_;
  std::vector<linknet::Machine> pcs_{pc("studio-pc")};
  Story story_;
  FakeTime time_;
  RecordingWindow window_{story_};
  std::unique_ptr<AppContext> ctx_;
  std::vector<std::jthread> helpers_;
};

TEST_F(FlowTest, OnePCIsPickedAndItsPageShownOnceItAnswers) {
  // Two failed tries and then an answer, which gives the two pauses of 2 s counted below.
  pages_ = {false, false, true};
  connectionFlow(*ctx_);
  EXPECT_EQ(ctx_->currentPC.get(), "studio-pc");
  EXPECT_TRUE(story_.has("navigate http://127.0.0.1:8765/")) << ::testing::PrintToString(story_.events());
  EXPECT_EQ(story_.count("sleep 2s"), 2) << "a pause between the page's tries";
  EXPECT_FALSE(story_.has("page choice"));
  EXPECT_EQ(loadDesktopSettings().last_pc, "studio-pc");
}

TEST_F(FlowTest, WithoutInternetTheFlowWaitsThreeSecondsARoundThenConnects) {
  // Three offline answers, then the default of a working line: three rounds with a pause, and the
  // fourth check goes on to the single connect.
  uplinks_ = {linknet::uplinkOffline, linknet::uplinkOffline, linknet::uplinkOffline};
  pages_ = {true};
  connectionFlow(*ctx_);
  EXPECT_EQ(story_.count("sleep 3s"), 3) << "one pause after each check that found no internet";
  EXPECT_TRUE(story_.has("page status no_internet"));
  EXPECT_EQ(story_.count("connect"), 1);
  EXPECT_TRUE(story_.has("navigate "));
}

TEST_F(FlowTest, AFailedConnectIsShownAndTriedAgainAfterFiveSeconds) {
  // The first connect takes this error and the second finds the script empty and succeeds, hence
  // two connects and one pause between them.
  connects_ = {Error("coordination server said no")};
  pages_ = {true};
  connectionFlow(*ctx_);
  EXPECT_TRUE(story_.has("page status could_not"));
  EXPECT_EQ(story_.count("sleep 5s"), 1);
  EXPECT_EQ(story_.count("connect"), 2);
  EXPECT_TRUE(story_.has("navigate "));
}

TEST_F(FlowTest, ASignedOutUserSeesTheSignInPageAndTheFlowGoesOnOnceSignedIn) {
  signedIn(false);
  pages_ = {true};
  // The hook is used here to sign in, not to quit. The account is saved before the signal is put,
  // so the flow that wakes up finds the session already in the file.
  story_.quitAt("page signin", [this] {
    signedIn(true);
    ctx_->signedIn.tryPut(true);
  });
  connectionFlow(*ctx_);
  EXPECT_TRUE(story_.quitSeen());
  EXPECT_EQ(story_.count("connect"), 1);
  EXPECT_TRUE(story_.has("navigate "));
}

// Which PC the flow goes to without asking, and when it asks.
TEST_F(FlowTest, ThePCIsPickedWithoutAskingOnlyWhenTheChoiceIsClear) {
  struct Case {
    const char* what;
    std::vector<linknet::Machine> pcs;
    std::string last;
    bool asked;
    std::string picked;  // by the user when asked
  } cases[] = {
      {"one PC", {pc("studio-pc")}, "", false, "studio-pc"},
      {"one PC, another used before", {pc("studio-pc")}, "gone", false, "studio-pc"},
      {"the last PC among several", {pc("alpha"), pc("beta"), pc("gamma")}, "beta", false, "beta"},
      {"several, none used before", {pc("alpha"), pc("beta")}, "", true, "alpha"},
      {"the last PC no longer listed", {pc("alpha"), pc("beta")}, "gone", true, "beta"},
  };
  // pickPC() is called directly here, without the connect step that would otherwise have published
  // the node.
  ctx_->net.publish(node_, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offices(c.pcs);
    lastPC(c.last);
    bool asked = false;
    // The hook runs inside the drawing of the choice page, on the thread that will then wait for a
    // name. The press is therefore made from a helper thread, which takes its own copy of the
    // name.
    story_.quitAt("page choice", [&, name = c.picked] {
      asked = true;
      later([this, name] { choosePC(*ctx_, name); });
    });
    EXPECT_EQ(pickPC(*ctx_, false), c.picked);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(FlowTest, TheOtherComputerButtonAlwaysAsksThenShowsThatPCsPage) {
  ctx_->net.publish(node_, nullptr);
  offices({pc("alpha"), pc("beta")});
  lastPC("alpha");
  pages_ = {true};
  // The name is trimmed and lower-cased on its way in: " Beta " becomes the current PC "beta".
  story_.quitAt("page choice", [this] { later([this] { choosePC(*ctx_, " Beta "); }); });
  choosePage(*ctx_);
  // choosePage() leaves the work to a background task, so the test polls in real time, for at
  // least 2000 * 5 ms = 10 s before it gives up.
  for (int i = 0; i < 2000 && !story_.has("navigate "); ++i) std::this_thread::sleep_for(5ms);
  // The last PC, alpha, is still listed and would have been picked without asking at a normal
  // start; the button has to ask all the same.
  EXPECT_EQ(ctx_->currentPC.get(), "beta");
  EXPECT_TRUE(story_.has("navigate http://127.0.0.1:8765/"));
}

// A second press while the choice runs joins it: once a PC is chosen no other choice draws its
// page, however many rounds pass.
TEST_F(FlowTest, TheOtherComputerButtonPressedTwiceRunsOneChoice) {
  ctx_->net.publish(node_, nullptr);
  // Short rounds make a stray second choice show itself within the 300 ms waited below, which is
  // time for about 15 of them.
  setChoiceTiming(*ctx_, ChoiceTiming{20ms, 10s});
  offices({pc("alpha"), pc("beta")});
  pages_ = {true};
  story_.quitAt("page choice", [this] { later([this] { choosePC(*ctx_, "beta"); }); });
  choosePage(*ctx_);
  choosePage(*ctx_);
  for (int i = 0; i < 2000 && !story_.has("navigate "); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(story_.has("navigate "));
  // Rounds of 20 ms: a second choice would have drawn its page many times over by now.
  std::this_thread::sleep_for(300ms);
  const auto events = story_.events();
  EXPECT_EQ(story_.count("page choice"), 1) << ::testing::PrintToString(events);
  EXPECT_EQ(story_.count("navigate "), 1);
  // The page of the chosen PC must be the last thing drawn, or a leftover choice would have
  // covered it.
  EXPECT_EQ(events.back().rfind("navigate ", 0), 0u) << ::testing::PrintToString(events);
  EXPECT_EQ(ctx_->currentPC.get(), "beta");
  // Nothing of a second choice is left waiting for a name either.
  for (int i = 0; i < 400 && ctx_->tasks.running() > 0; ++i) std::this_thread::sleep_for(5ms);
  // The loop above allows the tasks about 2 s to finish; one still waiting for a name would keep
  // the count above zero.
  EXPECT_EQ(ctx_->tasks.running(), 0u);
}

// The choice page is drawn once; a round with nothing new touches nothing, and news change the
// page in place, so the user's scroll and focus stay.
TEST_F(FlowTest, AChoiceRoundWithNothingNewDrawsNothingAndNewsUpdateThePageInPlace) {
  ctx_->net.publish(node_, nullptr);
  setChoiceTiming(*ctx_, ChoiceTiming{20ms, 10s});
  offices({pc("alpha"), pc("beta")});
  pages_ = {true};
  choosePage(*ctx_);
  for (int i = 0; i < 2000 && !story_.has("page choice"); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(story_.has("page choice"));
  std::this_thread::sleep_for(300ms);  // many rounds of 20 ms
  EXPECT_EQ(story_.count("page choice"), 1);
  EXPECT_FALSE(story_.has("choice update")) << ::testing::PrintToString(story_.events());

  // The names stay the same and only the details of beta change, which is enough to count as news
  // but not to draw the page anew.
  offices({pc("alpha"), linknet::Machine{"beta", true, "console", "Nora"}});
  for (int i = 0; i < 2000 && !story_.has("choice update"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(story_.has("choice update"));
  EXPECT_EQ(story_.count("page choice"), 1) << "news redrew the whole page";

  // Ends the choice that is still running, so the test also shows that the page works after an
  // update in place.
  choosePC(*ctx_, "alpha");
  for (int i = 0; i < 2000 && !story_.has("navigate "); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ctx_->currentPC.get(), "alpha");
}

TEST_F(FlowTest, ThePageTellsOfNoAnswerAfterTwelveSecondsThenTriesEveryFive) {
  ctx_->currentPC.set("studio-pc");
  // Nine failures make nine pauses. Tries at 0, 2 and so on up to 12 s bring no notice, since 12
  // is not more than 12. The try at 14 s does, after seven short pauses; the next ones come at 19
  // s and 24 s, and the last is answered.
  std::deque<bool> answers(9, false);
  answers.push_back(true);
  pages_ = answers;
  showPage(*ctx_);
  const auto events = story_.events();
  // Pauses of 2 s until the notice is due (more than 12 s), then of 5 s.
  EXPECT_EQ(story_.count("sleep 2s"), 7) << ::testing::PrintToString(events);
  EXPECT_EQ(story_.count("sleep 5s"), 2);
  EXPECT_EQ(story_.count("page noanswer"), 1) << "the no-answer page is shown once";
  EXPECT_TRUE(story_.has("navigate "));
}

TEST_F(FlowTest, ALostLineOnThePageShowsItsStatusAndTriesAgain) {
  ctx_->currentPC.set("studio-pc");
  // One bad answer and then the default of a working line, so exactly one pause of 3 s is
  // expected.
  uplinks_ = {linknet::uplinkServiceDown};
  pages_ = {false, true};
  showPage(*ctx_);
  EXPECT_TRUE(story_.has("page status service_down"));
  EXPECT_EQ(story_.count("sleep 3s"), 1);
  EXPECT_TRUE(story_.has("navigate "));
}

TEST_F(FlowTest, AnotherPCBecomingCurrentEndsThePageWait) {
  ctx_->currentPC.set("studio-pc");
  // The page never answers in this test, so the change of PC is what ends the wait. It happens as
  // the first pause is recorded, and no second pause may follow.
  story_.quitAt("sleep 2s", [this] { ctx_->currentPC.set("other-pc"); });
  showPage(*ctx_);
  EXPECT_FALSE(story_.has("navigate "));
  EXPECT_EQ(story_.count("sleep"), 1);
}

// Quitting during each wait of the connection flow and the PC page: the flow ends there and
// does nothing more.
TEST_F(FlowTest, QuittingDuringEachWaitEndsTheFlowThere) {
  struct Case {
    const char* what;
    // Prepares the fixture after a fresh SetUp(), so it may replace the account, the PC list or
    // the answer scripts.
    std::function<void(FlowTest&)> arrange;
    std::string quitAt;
    // Tells how far the flow got before the quit: 0 where it stops ahead of the connect, 1 where
    // the connect was already made.
    int connects;
  } cases[] = {
      {"the sign-in page", [](FlowTest& t) { t.signedIn(false); }, "page signin", 0},
      {"the wait for the internet",
       [](FlowTest& t) { t.uplinks_ = {linknet::uplinkOffline, linknet::uplinkOffline}; }, "sleep 3s", 0},
      {"the pause after a failed connect", [](FlowTest& t) { t.connects_ = {Error("refused")}; }, "sleep 5s", 1},
      {"the PC choice", [](FlowTest& t) { t.offices({pc("alpha"), pc("beta")}); }, "page choice", 1},
      {"the page's first pauses", [](FlowTest&) {}, "sleep 2s", 1},
      {"the pauses after the no-answer page", [](FlowTest&) {}, "sleep 5s", 1},
      {"the pause after a lost line on the page",
       [](FlowTest& t) { t.uplinks_ = {linknet::uplinkFine, linknet::uplinkOffline}; }, "sleep 3s", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already called SetUp() for the first case and calls TearDown() after the
    // last, so each round takes down first and then builds. The answer scripts are not emptied
    // here: what one case leaves unread carries on into the next.
    TearDown();
    story_.clear();
    SetUp();
    c.arrange(*this);
    quitAt(c.quitAt);
    connectionFlow(*ctx_);
    // Shows that the wait in question was really reached; without it a flow that ended early for
    // another reason could pass.
    EXPECT_TRUE(story_.quitSeen()) << ::testing::PrintToString(story_.events());
    EXPECT_EQ(story_.count("connect"), c.connects);
    EXPECT_FALSE(story_.has("navigate ")) << ::testing::PrintToString(story_.events());
    const auto events = story_.events();
    EXPECT_EQ(events.back().rfind(c.quitAt, 0), 0u) << "something happened after the quit: "
                                                     << ::testing::PrintToString(events);
    // The refresh and the node's watch were started on the context's tasks; they end with it.
    ctx_->join();
    // join() returns when the background tasks have ended, so a task that ignored the stop would
    // hang here or still be counted.
    EXPECT_EQ(ctx_->tasks.running(), 0u);
  }
}

}  // namespace
}  // namespace tvx::app
