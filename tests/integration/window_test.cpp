// The app's window: first a window of this test process (threads, start scripts, page
// functions through the real web engine), then the real app driven through WebKitWebDriver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <httplib.h>

#include "app/bind.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "integration/support_app_session.h"
#include "integration/support_display.h"
#include "linkauth/account.h"
#include "linkui/choice_page.h"
#include "platform/process.h"
#include "platform/window.h"
#include "support/temp_dir.h"
#include "texts/texts.h"

namespace tvx {
namespace {

using json::Json;
using namespace std::chrono_literals;

// A 1x1 PNG, so a page can show that data: images load in set HTML.
constexpr const char* kDot =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// The display must come first, because the window needs DISPLAY to be set. Failures are recorded
// with EXPECT and reported as null, so callers check the pointer before using it. The size of 464
// x 600 is what the page size and snapshot test compares with.
std::unique_ptr<platform::Window> openWindow() {
  auto display = itest::sharedDisplay();
  EXPECT_TRUE(display.ok()) << display.error().text();
  if (!display) return nullptr;
  platform::WindowOptions opts;
  opts.appVersion = "26.016";
  auto w = platform::createWindow(opts);
  EXPECT_TRUE(w.ok()) << w.error().text();
  if (!w) return nullptr;
  (*w)->setSize(464, 600);
  return std::move(*w);
}

// Runs the loop, closing the window if the test has not ended it within `limit`.
bool runWithin(platform::Window& w, std::chrono::seconds limit = 30s) {
  std::atomic<bool> late = false;
  {
    // Leaving the inner block asks the guard to stop and joins it, so `late` is final when it is
    // read. When the loop ends in time, the guard notices the stop at its next 20 ms turn and
    // returns without setting the flag.
    std::jthread guard([&](std::stop_token stop) {
      for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (stop.stop_requested()) return;
        std::this_thread::sleep_for(20ms);
      }
      late = true;
      // The guard is on another thread, so it hands the close over to the window's thread and does
      // not call it here.
      w.dispatch([&w] { w.close(); });
    });
    w.run();
  }
  return !late;
}

// Three senders hand over 300 functions each, 900 in all. Order is checked per sender only, since
// the senders may interleave freely.
TEST(WindowThreads, DispatchFromOtherThreadsRunsOnTheWindowsThreadInOrder) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  const auto windowThread = std::this_thread::get_id();
  constexpr int kThreads = 3, kEach = 300;
  // These plain vectors need no lock as long as dispatched functions run on one thread, which is
  // the very thing offThread counts violations of.
  std::vector<std::vector<int>> ran(kThreads);
  std::atomic<int> offThread = 0;
  std::atomic<int> finished = 0;
  std::vector<std::jthread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        w->dispatch([&, t, i] {
          if (std::this_thread::get_id() != windowThread) ++offThread;
          ran[t].push_back(i);
        });
      }
      // The counter reaches 3 for the last sender alone, and by then the other senders have handed
      // over everything, so the close queues behind all 900 functions.
      if (++finished == kThreads) w->dispatch([&] { w->close(); });
    });
  }
  ASSERT_TRUE(runWithin(*w));
  senders.clear();
  EXPECT_EQ(offThread, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Fatal, because the loop below indexes up to kEach and would read past the end of a shorter
    // list.
    ASSERT_EQ(ran[t].size(), static_cast<std::size_t>(kEach)) << "sender " << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(ran[t][i], i) << "sender " << t;
  }
}

// If dispatch called its function on the spot when used from the window's own thread, "inner"
// would be recorded first.
TEST(WindowThreads, DispatchReturnsBeforeTheFunctionRuns) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  std::vector<std::string> steps;
  w->dispatch([&] {
    w->dispatch([&] {
      steps.push_back("inner");
      w->close();
    });
    steps.push_back("after dispatch");
  });
  ASSERT_TRUE(runWithin(*w));
  EXPECT_EQ(steps, (std::vector<std::string>{"after dispatch", "inner"}));
}

// Four functions are handed over around the end of the first loop: behind the close, during it,
// after it from this thread, and after it from another. Each would raise `late` if it ran.
TEST(WindowThreads, NothingRunsOnceTheLoopHasEnded) {
  std::atomic<int> late = 0;
  {
    auto first = openWindow();
    ASSERT_TRUE(first);
    first->dispatch([&] {
      first->close();
      first->dispatch([&] { ++late; });  // handed while closing
    });
    first->dispatch([&] { ++late; });  // waiting behind the close
    ASSERT_TRUE(runWithin(*first));
    first->dispatch([&] { ++late; });  // handed after the loop
    // The temporary thread is joined within this statement, so its function is handed over before
    // the window is destroyed.
    std::jthread([&] { first->dispatch([&] { ++late; }); }).join();
  }
  // A later loop on the same thread must not run what the first window dropped.
  auto second = openWindow();
  ASSERT_TRUE(second);
  std::atomic<bool> secondRan = false;
  second->dispatch([&] {
    secondRan = true;
    // Closing through a second dispatch gives the loop another turn, in which something left over
    // from the first window would get its chance to run.
    second->dispatch([&] { second->close(); });
  });
  ASSERT_TRUE(runWithin(*second));
  EXPECT_TRUE(secondRan);
  EXPECT_EQ(late, 0);
}

TEST(WindowThreads, OperationsFromAnotherThreadAreRefusedAndLogged) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  std::FILE* logged = std::tmpfile();
  ASSERT_TRUE(logged);
  // Remembered so that logging can be put back before the temporary file is closed.
  std::FILE* before = log::output();
  log::setOutput(logged);
  Json got;
  app::bindFn(*w, "report", [&](Json v) {
    got = std::move(v);
    w->close();
  });
  // The own page waits 300 ms and the foreign one reports at once, so a setHtml that was wrongly
  // accepted would be reported first and make `got` "foreign".
  w->setHtml("<!doctype html><title>own</title><script>setTimeout(() => report(document.title), 300)</script>");
  std::jthread([&] {
    w->setHtml("<!doctype html><title>foreign</title><script>report(document.title)</script>");
    w->setTitle("foreign");
    EXPECT_EQ(w->nativeHandle(), 0u);
  }).join();
  ASSERT_TRUE(runWithin(*w));
  // Must come before fclose, or later log lines would go to a closed file.
  log::setOutput(before);
  EXPECT_EQ(got, "own");
  std::rewind(logged);
  std::string text;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, logged)) text.append(buf, n);
  std::fclose(logged);
  EXPECT_NE(text.find("window: setHtml refused off the window's thread"), std::string::npos) << text;
  EXPECT_NE(text.find("window: setTitle refused off the window's thread"), std::string::npos) << text;
}

TEST(WindowPage, StartScriptsAndPageFunctionsReachThePage) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  Json got;
  // Two start scripts with bindings added in between: the page must see them in the order they
  // were added, with the bound functions there too.
  w->addStartScript("window.ORDER = ['first'];");
  app::bindFn(*w, "add", [](int a, int b) { return a + b; });
  app::bindFn(*w, "echo", [](std::string s) { return s; });
  // The markup characters in the error text check that the message reaches the page unchanged.
  app::bindFn(*w, "fail", []() -> Status { return Error("it <broke>"); });
  w->addStartScript("window.ORDER.push('second');");
  app::bindFn(*w, "report", [&](Json v) {
    got = std::move(v);
    w->close();
  });
  w->setHtml(R"(<!doctype html><html><head><script>
    const early = {order: window.ORDER.slice(), add: typeof add, report: typeof report};
    Promise.allSettled([add(2, 3), add('2', 3), add(1), echo('\u00e9 "q" \u{1F600}'), fail(), echo()])
      .then(rs => report({early, rs: rs.map(r => r.status === 'fulfilled' ? ['ok', r.value] : ['no', r.reason.message])}));
    </script></head><body></body></html>)");
  ASSERT_TRUE(runWithin(*w));
  EXPECT_EQ(got["early"], Json::parse(R"({"order": ["first", "second"], "add": "function", "report": "function"})"));
  EXPECT_EQ(got["rs"], Json::parse(R"([["ok", 5], ["no", "add: argument 1 must be a whole number"],
      ["no", "add: takes 2 arguments, got 1"], ["ok", "\u00e9 \"q\" \ud83d\ude00"], ["no", "it <broke>"],
      ["no", "echo: takes 1 argument, got 0"]])"));
}

TEST(WindowPage, EachCallIsSettledOnceWhoeverAnswersAndWhenever) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  std::vector<std::jthread> helpers;
  w->bind("later", [&](const std::string&, platform::Reply r) {
    // The reply is copied into the thread, so it outlives the bound function and is answered from
    // another thread 50 ms later.
    helpers.emplace_back([r] {
      std::this_thread::sleep_for(50ms);
      r.resolve("\"from another thread\"");
    });
  });
  // Lets go of its reply without answering; the page's promise must then be refused and not hang.
  w->bind("silent", [](const std::string&, platform::Reply) {});
  // The first answer counts: the page gets 1, and the later refusal and second value change
  // nothing.
  w->bind("twice", [](const std::string&, platform::Reply r) {
    r.resolve("1");
    r.reject("late");
    r.resolve("2");
  });
  // A lone brace is not JSON, so the page gets a refusal in place of a value.
  w->bind("broken", [](const std::string&, platform::Reply r) { r.resolve("{"); });
  // Sends back the argument text itself as a JSON string. The undefined in the call arrives as
  // null, because JSON arrays have no undefined.
  w->bind("raw", [](const std::string& args, platform::Reply r) { r.resolve(json::dump(args)); });
  Json got;
  app::bindFn(*w, "report", [&](Json v) {
    got = std::move(v);
    w->close();
  });
  // The last entry posts a bare 5 to the message handler directly, past the function the page
  // normally calls, to show that arguments which are not an array's text are refused.
  w->setHtml(R"(<!doctype html><script>
    Promise.allSettled([later(), silent(), twice(), broken(), raw(1, 'a', undefined),
                        window.webkit.messageHandlers.raw.postMessage(5)])
      .then(rs => report(rs.map(r => r.status === 'fulfilled' ? ['ok', r.value] : ['no', r.reason.message])));
    </script>)");
  ASSERT_TRUE(runWithin(*w));
  helpers.clear();
  EXPECT_EQ(got, Json::parse(R"([["ok", "from another thread"], ["no", "the app gave no answer"], ["ok", 1],
      ["no", "the app's answer is not JSON"], ["ok", "[1,\"a\",null]"],
      ["no", "raw: the arguments must come as the JSON text of an array"]])"));
}

TEST(WindowPage, AStartScriptAddedLaterCountsFromTheNextPageOn) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  std::vector<std::string> seen;
  const std::string page = "<!doctype html><script>report(window.G)</script>";
  w->addStartScript("window.G = 'a';");
  // The first report, "a", adds the new script and asks the same page again. That page still
  // answers "now a", and only after the HTML is set anew does the third report bring "b".
  app::bindFn(*w, "report", [&](std::string g) {
    seen.push_back(g);
    if (seen.size() == 1) {
      w->addStartScript("window.G = 'b';");
      w->runScript("report('now ' + window.G)");
    } else if (seen.size() == 2) {
      w->setHtml(page);
    } else {
      w->close();
    }
  });
  w->setHtml(page);
  ASSERT_TRUE(runWithin(*w));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "now a", "b"}));
}

// Resident memory of this process and of every process below it (the web engine's), in KiB.
long residentKiB() {
  // First pass: the parent of each process that can be read. The second pass follows these links
  // upwards to find the processes below this one.
  std::map<int, int> parent;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = files::read(e.path().string() + "/stat");
    if (!stat) continue;
    // The command name stands in parentheses and may itself hold spaces or a closing one, as in
    // "12 (a) b) S 7". Searching from the end finds the real close, after which come the state and
    // the parent id, here 7.
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %*c %d", &ppid) == 1) parent[std::stoi(name)] = ppid;
  }
  long total = 0;
  for (const auto& [pid, ppid] : parent) {
    bool ours = pid == ::getpid();
    // Climbs until it meets this process, reaches process 1 or finds no parent. The table is not
    // taken at one instant, so the 64-step limit also ends a chain that runs in a circle.
    for (int p = ppid, hops = 0; !ours && p > 1 && hops < 64; p = parent.count(p) ? parent[p] : 0, ++hops) {
      ours = p == ::getpid();
    }
    if (!ours) continue;
    auto status = files::read("/proc/" + std::to_string(pid) + "/status");
    // A process may end between the two passes; it is then left out of the sum.
    if (!status) continue;
    // Skips the six characters of the label. atol passes over the blanks and stops at the unit
    // after the number.
    if (auto at = status->find("VmRSS:"); at != std::string::npos) total += std::atol(status->c_str() + at + 6);
  }
  return total;
}

TEST(WindowPage, AReplacedStartScriptKeepsItsPlaceAndNothingPilesUp) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  std::vector<Json> seen;
  std::vector<long> resident;
  const std::string page = "<!doctype html><script>report(window.ORDER)</script>";
  // The id names the script's place in the order, which replaceStartScript fills anew.
  const int first = w->addStartScript("window.ORDER = ['first 0'];");
  w->addStartScript("window.ORDER.push('second');");
  // About the size of the texts script, so a pile of them shows in memory at once.
  const std::string padding = "//" + std::string(170 * 1024, 'x') + "\n";
  int replaced = 0;
  app::bindFn(*w, "report", [&](Json order) {
    seen.push_back(std::move(order));
    // Measured on reports 2, 3 and 4, that is after 1000, 2000 and 3000 replacements.
    if (seen.size() > 1) resident.push_back(residentKiB());
    if (seen.size() == 4) {
      w->close();
      return;
    }
    // Three rounds of 1000, since the fourth report closes the window before this point. The
    // number in the script grows with each replacement, so the last page can tell which copy ran.
    for (int i = 0; i < 1000; ++i) {
      w->replaceStartScript(first, padding + "window.ORDER = ['first " + std::to_string(++replaced) + "'];");
    }
    w->setHtml(page);
  });
  w->setHtml(page);
  ASSERT_TRUE(runWithin(*w, 120s));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], Json::parse(R"(["first 0", "second"])"));
  EXPECT_EQ(seen[3], Json::parse(R"(["first 3000", "second"])")) << "only the newest copy runs, in the first place";
  // The first thousand warm the allocators up; kept copies would add about 500 MB per thousand.
  ASSERT_EQ(resident.size(), 3u);
  // Between the first and last measurement lie 2000 replacements. Keeping even one copy of each
  // would take 2000 x 170 KiB, about 332 MiB, more than twice the 150 MiB allowed.
  EXPECT_LT(resident[2] - resident[0], 150 * 1024)
      << "resident memory grew from " << resident[0] << " KiB to " << resident[2] << " KiB";
}

// PC and user names come from the office's machines; none of them may hide or break another.
TEST(WindowPage, AChoicePageOfHostileNamesShowsEveryPCAndEachButtonWorks) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  const std::vector<std::string> names = {"alpha", std::string("hid\0es", 6), "car\rriage", "line\xe2\x80\xa8sep",
                                          std::string("\0", 1), "omega"};
  std::vector<linknet::Machine> pcs;
  for (const auto& n : names) pcs.push_back({n, true, "console", std::string("us\0er\r", 7)});
  std::vector<std::string> clicked;
  app::bindFn(*w, "tavrixSelectPC", [&](std::string name) { clicked.push_back(name); });
  app::bindFn(*w, "tavrixChoosePC", [&](std::string name) { clicked.push_back("choose " + name); });
  Json got;
  app::bindFn(*w, "report", [&](Json v) {
    got = std::move(v);
    w->close();
  });
  w->addStartScript(R"(window.errors = [];
    window.addEventListener('error', e => errors.push(String(e.message)));
    window.addEventListener('load', () => {
      const buttons = [...document.querySelectorAll('button')];
      buttons.forEach(b => b.click());
      setTimeout(() => report({ids: buttons.map(b => b.id || b.dataset.pc), errors}), 200);
    });)");
  w->setHtml(linkui::ChoicePage("", pcs, "", "omega", texts::table("en"), ""));
  ASSERT_TRUE(runWithin(*w));
  std::vector<std::string> seen;
  for (const auto& id : got["ids"]) seen.push_back(id.get<std::string>());
  const std::string fffd = "\xef\xbf\xbd";
  std::vector<std::string> shown = {"alpha", "hid" + fffd + "es", "car\rriage", "line\xe2\x80\xa8sep", fffd, "omega", "next"};
  EXPECT_EQ(seen, shown) << got.dump();
  EXPECT_EQ(got["errors"], Json::array());
  std::vector<std::string> want = names;
  // Choosing the selected PC turns the page's buttons off, so the Next button after it calls nothing.
  want.back() = "choose omega";
  EXPECT_EQ(clicked, want) << "every button calls with its own name, NUL included";
}

TEST(WindowPage, ShowsItselfWhenRunAndTakesPicturesOfThePage) {
  auto w = openWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->nativeHandle(), 0u) << "not shown before the loop runs";
  unsigned long handle = 0;
  Json page;
  std::string png;
  app::bindFn(*w, "report", [&](Json v) {
    page = std::move(v);
    handle = w->nativeHandle();
    // The picture arrives in a callback, so the window is closed there; closing right after the
    // request would end the loop first.
    w->snapshot([&](std::string p) {
      png = std::move(p);
      w->close();
    });
  });
  w->setHtml(std::string("<!doctype html><body style='margin:0;background:#0B0F0C'><img id=dot src='") + kDot +
             "'><script>window.onload = () => report({dot: document.getElementById('dot').naturalWidth,"
             " w: innerWidth, h: innerHeight, url: location.href})</script></body>");
  ASSERT_TRUE(runWithin(*w));
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(page["dot"], 1) << "data: images show in set HTML";
  EXPECT_EQ(page["w"], 464);
  EXPECT_EQ(page["h"], 600);
  // A PNG opens with an 8-byte signature, then 4 bytes of length and 4 of chunk type, then width
  // and height of 4 bytes each, which makes 24 bytes to read.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // PNG numbers are stored with the highest byte first: 00 00 01 d0 is 256 + 208 = 464. The casts
  // keep bytes above 127 from turning negative.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 464);
  EXPECT_EQ(be32(20), 600);
}

TEST(WindowApp, WithoutADisplayTheAppEndsWithAClearMessage) {
  const char* bundle = std::getenv("TVX_BUNDLE");
  ASSERT_TRUE(bundle) << "TVX_BUNDLE is not set";
  tvx::testing::TempDir dir("tvx-nodisplay");
  const std::string home = dir.path;
  process::Launch launch;
  launch.argv = {std::string(bundle) + "/Contents/MacOS/TavrixLink"};
  // A home of its own and no session bus keep the user's data and desktop services out of this
  // run.
  launch.env = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/share", "XDG_CACHE_HOME=" + home + "/cache",
              "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  // Both display variables must go, or the app could still find a desktop of the machine running
  // the tests. The automation switch is dropped as well, so this is a plain start.
  launch.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "TAVRIX_AUTOMATION"};
  auto r = process::run(launch, 60s);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(r->status.success());
  EXPECT_NE(r->err.find("DISPLAY is not set"), std::string::npos) << r->err;
}

TEST(WindowApp, WithoutTheAutomationSwitchTheDriverGetsNoSession) {
  itest::AppOptions o;
  o.args = {};
  // The start must fail here, and the message check below makes sure it failed at the driver's
  // session and not for some unrelated reason.
  o.env = {"TAVRIX_AUTOMATION=0"};
  auto s = itest::AppSession::start(o);
  ASSERT_FALSE(s.ok()) << "the app let WebKitWebDriver in without being asked";
  EXPECT_NE(s.error().text().find("session not created"), std::string::npos) << s.error().text();
}

// The real app, driven through WebKitWebDriver.
const std::string kVersionLabel = R"(
    const label = () => [...document.querySelectorAll('body *')].find(
        e => e.children.length === 0 && e.textContent.trim() === 'TavrixLink 26.016') || null;)";

class AppWindow : public ::testing::Test {
 protected:
  // Derived fixtures override this to start the app differently; SetUp calls it once per test.
  virtual itest::AppOptions options() { return {}; }

  void SetUp() override {
    auto s = itest::AppSession::start(options());
    ASSERT_TRUE(s.ok()) << s.error().text();
    app_ = std::move(*s);
    // Every built-in page carries the version label; waiting for it means a page is drawn.
    Status shown = app_->waitUntil(kVersionLabel + " return label() !== null;");
    ASSERT_TRUE(shown.ok()) << shown.error().text() << "\n" << app_->logs();
  }

  std::unique_ptr<itest::AppSession> app_;
};

// A page on a loopback server that the app is sent to, and what the page posts back to it.
class PageServer {
 public:
  explicit PageServer(std::string html) : html_(std::move(html)) {
    // The handlers run on the server's threads. The page text is not changed after construction
    // and needs no lock, but the report is read by the test's thread and is guarded by the mutex.
    server_.Get("/", [this](const httplib::Request&, httplib::Response& res) { res.set_content(html_, "text/html"); });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      report_ = req.body;
      res.set_content("ok", "text/plain");
    });
    // One request per connection, so stopping does not wait for an idle keep-alive to time out.
    server_.set_keep_alive_max_count(1);
    // Bound here and not in the thread, so the port is known and url() is right as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::jthread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    // Makes listen_after_bind return, without which joining the serving thread would wait forever.
    server_.stop();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The page's report, once it came (empty when it did not within the limit).
  std::string waitForReport(std::chrono::seconds limit = 20s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      {
        // The lock is held for the look only and released before the sleep, so the handler can
        // store a report in between. An empty report counts as not yet come.
        std::lock_guard lock(mu_);
        if (!report_.empty()) return report_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }

 private:
  std::string html_;
  httplib::Server server_;
  int port_ = 0;
  std::mutex mu_;
  std::string report_;
  // Declared last, so it is destroyed and joined first, while the server, the mutex and the report
  // it uses still exist.
  std::jthread serving_;
};

TEST(WindowPage, BoundFunctionsAnswerOnlyOwnPagesAndTheNamedOrigin) {
  // Refusals are turned into text and posted as well, so a page that gets no answer from the app
  // still tells its server why.
  const std::string page = R"(<!doctype html><script>
      echo('hi').then(v => 'ok ' + v, e => 'no: ' + e.message)
        .then(r => fetch('/report', {method: 'POST', body: r}));
      </script>)";
  // The same page on two ports. A different port makes a different origin, so the address is the
  // one thing that tells them apart.
  PageServer pc(page), other(page);
  auto display = itest::sharedDisplay();
  ASSERT_TRUE(display.ok()) << display.error().text();
  platform::WindowOptions opts;
  opts.callerOrigins = {pc.url()};
  auto created = platform::createWindow(opts);
  ASSERT_TRUE(created.ok()) << created.error().text();
  auto& w = *created;
  app::bindFn(*w, "echo", [](std::string s) { return s; });
  std::string own, fromOther, fromPC;
  app::bindFn(*w, "report", [&](std::string r) {
    own = r;
    w->close();
  });
  // The visits are made one after another on a helper thread, because waiting for a report on the
  // window's thread would stop the loop that has to load the page. The last page closes the
  // window, and it is dispatched after both reports are stored, so they are complete when a
  // successful loop ends.
  std::jthread steps([&] {
    w->dispatch([&] { w->navigate(other.url()); });
    fromOther = other.waitForReport();
    w->dispatch([&] { w->navigate(pc.url()); });
    fromPC = pc.waitForReport();
    w->dispatch([&] { w->setHtml("<!doctype html><script>echo('own').then(report)</script>"); });
  });
  ASSERT_TRUE(runWithin(*w, 60s));
  EXPECT_EQ(fromPC, "ok hi");
  EXPECT_EQ(fromOther, "no: echo: the app answers only its own pages and the PC's page, not " +
                           other.url().substr(0, other.url().size() - 1));
  EXPECT_EQ(own, "own");
}

// A signed-in account and no reachable internet: every page from then on is a status page.
class AppStatusPage : public AppWindow {
 protected:
  itest::AppOptions options() override {
    itest::AppOptions o;
    // Lays a saved account into the support folder, so the app starts as signed in and shows no
    // form.
    o.prepare = [](const std::string& support) {
      linkauth::Account a;
      a.email = "anna@studio.example";
      a.session = "session-1";
      a.device = "device-1";
      ASSERT_TRUE(linkauth::save(support + "/account", a).ok());
    };
    // Port 9 on loopback refuses, so the uplink check finds no internet without leaving the machine.
    o.settings = Json{{"auth_service", "http://127.0.0.1:9"},
                      {"config", "http://127.0.0.1:9\nkey\n"},
                      {"probe_endpoints", {"127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9"}}};
    return o;
  }
};

TEST_F(AppStatusPage, VersionSitsAtTheBottomRightEvenUnderALongMessage) {
  // Distances are taken from the window's edges to the label's box, so 0 would mean touching the
  // corner. The same script runs again after the message has grown.
  const std::string measure = kVersionLabel + R"(
    const e = label(), b = e.getBoundingClientRect(), s = getComputedStyle(e);
    return {right: innerWidth - b.right, bottom: innerHeight - b.bottom, w: innerWidth, h: innerHeight,
            size: s.fontSize, color: s.color, title: document.title, inputs: document.querySelectorAll('input').length};)";
  auto r = app_->executeScript(measure);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ((*r)["title"], "TavrixLink");
  EXPECT_EQ((*r)["inputs"], 0) << "a status page, not a form";
  EXPECT_EQ((*r)["w"], 464);
  EXPECT_EQ((*r)["h"], 600);
  // One pixel of tolerance leaves room for fractional layout positions.
  EXPECT_NEAR((*r)["right"].get<double>(), 14, 1) << r->dump();
  EXPECT_NEAR((*r)["bottom"].get<double>(), 10, 1) << r->dump();
  EXPECT_EQ((*r)["size"], "12px");
  EXPECT_EQ((*r)["color"], "rgb(74, 90, 76)");

  // A message far taller than the window pushes nothing out of the corner and wraps in its block.
  auto longer = app_->executeScript(R"(
    const block = [...document.querySelectorAll('body *')].find(e => getComputedStyle(e).maxWidth === '560px');
    if (!block) return null;
    block.textContent = 'a-rather-long-word '.repeat(600);
    return {overflow: block.scrollWidth - block.clientWidth, width: block.getBoundingClientRect().width};)");
  ASSERT_TRUE(longer.ok()) << longer.error().text();
  // The block is found by its computed maximum width of 560px; null means that no element has it,
  // and the checks below would have nothing to measure.
  ASSERT_FALSE(longer->is_null()) << "no message block of at most 560px";
  // The text put in is 19 x 600 = 11400 characters. A positive difference would mean that it runs
  // out of the block sideways and does not wrap.
  EXPECT_LE((*longer)["overflow"].get<double>(), 0);
  EXPECT_LE((*longer)["width"].get<double>(), 560);
  r = app_->executeScript(measure);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NEAR((*r)["right"].get<double>(), 14, 1) << r->dump();
  EXPECT_NEAR((*r)["bottom"].get<double>(), 10, 1) << r->dump();
}

TEST_F(AppWindow, PageFunctionsRefuseWrongCallsAndAnswerRightOnes) {
  struct Case {
    const char* call;
    bool resolved;
    Json value;  // the value, or null for a refusal
  } cases[] = {
      {"tavrixVersion()", true, "26.016"},
      {"tavrixCurrentPC()", true, ""},
      {"tavrixVersion(1)", false, nullptr},
      {"tavrixPageLang()", false, nullptr},
      {"tavrixPageLang(5)", false, nullptr},
      {"tavrixChoosePC('a', 'b')", false, nullptr},
  };
  // For a refused call only a non-empty reason is asked for, so the wording can change without
  // breaking this test; the null in the table is not compared.
  for (const auto& c : cases) {
    auto r = app_->settle(c.call);
    ASSERT_TRUE(r.ok()) << c.call << ": " << r.error().text();
    EXPECT_EQ((*r)["resolved"], c.resolved) << c.call << ": " << r->dump();
    if (c.resolved) {
      EXPECT_EQ((*r)["value"], c.value) << c.call;
    } else {
      EXPECT_FALSE((*r)["reason"].get<std::string>().empty()) << c.call;
    }
  }
  // A refused call does nothing: no PC became the current one.
  auto pc = app_->settle("tavrixCurrentPC()");
  ASSERT_TRUE(pc.ok()) << pc.error().text();
  EXPECT_EQ((*pc)["value"], "");
}

// The page language is two letters, counted as letters: one accented letter is two bytes.
TEST_F(AppWindow, ThePageLanguageIsTwoLettersNotTwoBytes) {
  const std::string file = app_->supportDir() + "/page-lang";
  // The page script already reported the built-in page's own language.
  auto before = files::read(file);
  // This string is not raw, so the compiler turns the escape into the letter itself, two bytes in
  // UTF-8. A check that counted bytes would take it for a language. The call still resolves; it
  // just must not store anything.
  auto r = app_->settle("tavrixPageLang('\u00e9')");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ((*r)["resolved"], true) << r->dump();
  auto after = files::read(file);
  // The file may or may not exist at this point, so both its existence and its content are
  // compared with the state before the call.
  EXPECT_EQ(after.ok(), before.ok()) << "one letter is not a language";
  if (after.ok() && before.ok()) {
    EXPECT_EQ(*after, *before) << "one letter is not a language";
  }
  // Blanks are trimmed and capitals lowered before the value is stored, so " ES " ends up as "es".
  r = app_->settle("tavrixPageLang(' ES ')");
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto saved = files::read(file);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, "es");
}

TEST_F(AppWindow, TextsGlobalsOfTheFirstStartScript) {
  auto r = app_->executeScript(R"(
    return {langs: Object.keys(TVX_TT).length,
            sizes: [...new Set(Object.values(TVX_TT).map(t => Object.keys(t).length))],
            current: Object.keys(TVX_T).length, chosen: TVX_CHOSEN};)");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ((*r)["langs"], 17);
  const auto keys = texts::keys().size();
  EXPECT_EQ((*r)["sizes"], Json::array({keys})) << "every language has every key";
  EXPECT_EQ((*r)["current"], keys + 2) << "every text, the language and its direction";
  EXPECT_EQ((*r)["chosen"], "auto");
}

TEST_F(AppWindow, StartScriptsRunBeforeTheScriptsOfALoadedPage) {
  // The page reports to its server, so a page drawn by the app afterwards cannot hide the answer.
  PageServer pc(R"(<!doctype html><html><head><script>
      fetch('/report', {method: 'POST', body: JSON.stringify({
        texts: typeof window.TVX_T, chosen: typeof window.TVX_CHOSEN, version: typeof window.tavrixVersion})});
      </script></head><body>PC page</body></html>)");
  Status nav = app_->navigate(pc.url());
  ASSERT_TRUE(nav.ok()) << nav.error().text();
  std::string got = pc.waitForReport();
  auto v = json::parse(got);
  // A timeout gives an empty report, which does not parse and so fails here with a clear message.
  ASSERT_TRUE(v) << "no report from the page: " << got;
  EXPECT_EQ(*v, Json::parse(R"({"texts": "object", "chosen": "string", "version": "function"})"));
}

// A page the PC's page links to, on another site, must not reach the app.
TEST_F(AppWindow, APageOfAnotherOriginGetsNoAnswerFromTheApp) {
  // The function is there on the foreign page too, otherwise the script would stop before posting.
  // What must happen is that the call is refused with a message naming the origin.
  PageServer other(R"(<!doctype html><script>
      tavrixSaveDesktopSettings({folders: ['.ssh']}).then(() => 'answered', e => e.message)
        .then(r => fetch('/report', {method: 'POST', body: r}));
      </script>)");
  Status nav = app_->navigate(other.url());
  ASSERT_TRUE(nav.ok()) << nav.error().text();
  std::string origin = other.url().substr(0, other.url().size() - 1);
  EXPECT_EQ(other.waitForReport(),
            "tavrixSaveDesktopSettings: the app answers only its own pages and the PC's page, not " + origin);
}

TEST_F(AppWindow, TheWebEngineKeepsItsDataInTheSupportFolder) {
  PageServer pc(R"(<!doctype html><script>
      localStorage.setItem('k', 'v');
      fetch('/report', {method: 'POST', body: localStorage.getItem('k')});
      </script>)");
  Status nav = app_->navigate(pc.url());
  ASSERT_TRUE(nav.ok()) << nav.error().text();
  // Waiting for the report makes sure the page has used its storage before the folders are looked
  // at.
  EXPECT_EQ(pc.waitForReport(), "v");
  std::vector<std::string> shared;
  for (const auto& e : std::filesystem::directory_iterator(app_->home() + "/.local/share")) {
    shared.push_back(e.path().filename().string());
  }
  // Comparing the whole listing also catches an extra folder that the web engine might make beside
  // the app's own.
  EXPECT_EQ(shared, std::vector<std::string>{"Tavrix"});
  EXPECT_TRUE(std::filesystem::is_directory(app_->supportDir() + "/webkit"));
  EXPECT_FALSE(std::filesystem::exists(app_->home() + "/.cache/TavrixLink"));
}

}  // namespace
}  // namespace tvx
