// Self-update against the demo office's update service: an installed copy of the app in a folder
// of the test's own is replaced by the next version, from the page's button in the real window
// and with --self-update, and every fault the office can inject ends the way the user is told.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>


#include "core/files.h"
#include "core/json.h"
#include "core/sha256.h"
#include "integration/support_flow.h"
#include "platform/bundle_signature.h"
#include "platform/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx::itest {
namespace {

using json::Json;
namespace fs = std::filesystem;

// An unreadable file yields a text that cannot equal a digest, so the comparison fails and its
// message says why.
std::string sha256File(const std::string& path) {
  auto data = files::read(path);
  return data ? sha256Hex(*data) : "unreadable: " + data.error().text();
}

// Whether this process may make a read-only bind mount in a mount namespace of its own.
bool canMountReadOnly() {
  if (::geteuid() != 0) return false;
  process::Launch l;
  // The trial mount sits in a namespace of its own with private propagation, so the host's /mnt is
  // not affected and the mount goes away with the shell.
  l.argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
            "mount -t tmpfs none /mnt && mount -o remount,ro /mnt"};
  auto r = process::run(l, std::chrono::seconds(30));
  return r && r->status.success();
}

// Adds an empty `update` member to the office's description; the tests set faults and versions
// later through /_sim/update.
Json withUpdates(Json description) {
  description["update"] = Json::object();
  return description;
}

// A copy of the staged app installed in a folder of the test's own, so an update may replace it.
class InstalledCopy {
 public:
  // TVX_BUNDLE must name the staged app. Links are copied as links, so the copy keeps the bundle's
  // own layout, and a failed copy throws, since no test makes sense without it.
  InstalledCopy() : dir_("tvx-update") {
    std::error_code ec;
    fs::create_directories(apps(), ec);
    fs::copy(std::getenv("TVX_BUNDLE"), bundle(), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) throw std::runtime_error("cannot copy the app: " + ec.message());
    fs::create_directories(home() + "/.local/share", ec);
    // Taken once the copy is complete, because untouched compares against this snapshot for the
    // rest of the test.
    before_ = manifest();
  }
  std::string apps() const { return dir_ / "apps"; }
  std::string bundle() const { return apps() + "/TavrixLink.app"; }
  std::string exe() const { return bundle() + "/Contents/MacOS/TavrixLink"; }
  std::string work() const { return dir_ / "work"; }
  std::string home() const { return dir_ / "home"; }
  std::string root() const { return dir_.path; }
  std::string manifest() const {
    auto m = platform::bundleManifest(bundle());
    return m ? *m : "no manifest: " + m.error().text();
  }
  // The installed copy is the one installed at the start, file for file.
  bool untouched() const { return manifest() == before_ && !fs::exists(bundle() + ".old"); }

  // Home, data folder, settings and work folder all point into the test's own places, so a run
  // neither reads nor changes those of the user who runs the tests.
  std::vector<std::string> env(const OfficeSim& office) const {
    return {"HOME=" + home(), "XDG_DATA_HOME=" + home() + "/.local/share", "TAVRIX_SETTINGS=" + office.settingsPath(),
            "TAVRIX_UPDATE_WORK=" + work(), "TAVRIX_UPDATE_NO_OPEN=1", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  }

  // Asks the program on disk rather than reading a file, so the answer also shows that the
  // installed copy starts. A failed run gives an empty string, which matches no wanted version.
  std::string version() const {
    process::Launch l;
    l.argv = {exe(), "--version"};
    auto r = process::run(l, 30s);
    if (!r || !r->status.success()) return "";
    std::string v = r->out;
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
    return v;
  }

  // Waits until the swap script has put the next version in place.
  bool waitForVersion(const std::string& wanted, std::chrono::seconds limit = 60s) const {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      // The .old bundle is looked for first: while it exists the swap is not finished, and running
      // the program then could catch a half-moved app.
      if (!fs::exists(bundle() + ".old") && fs::exists(exe()) && version() == wanted) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

 private:
  testing::TempDir dir_;
  std::string before_;
};

// Gives each test an office with an update service and a freshly installed copy of the app. A test
// posts its faults first, then runs selfUpdate, then compares what the office recorded with what
// is on disk.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto o = OfficeSim::start(withUpdates(Json::object()));
    ASSERT_TRUE(o.ok()) << o.error().text();
    office_ = std::move(*o);
  }
  void TearDown() override {
    if (HasFailure() && office_) std::fprintf(stderr, "--- office ---\n%s\n", office_->logs().c_str());
  }

  Json faults(const Json& body) {
    auto r = office_->admin("/_sim/update", body);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : Json();
  }
  Json update() {
    auto r = office_->adminGet("/_sim/update");
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : Json();
  }
  // One entry for each archive request the office saw, in order; a request for the whole archive
  // has an empty range. A download dropped once gives "" and then "bytes=3145728-".
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    // The state is held in a named value because a loop over update()["requests"] would walk a
    // member of a temporary that is already destroyed.
    const Json u = update();
    for (const auto& q : u["requests"]) out.push_back(q["range"].get<std::string>());
    return out;
  }

  // Runs the installed program to its end with --self-update. A wrapper goes in front of the
  // program's path and receives the program and its argument as its own last arguments.
  process::RunResult selfUpdate(std::vector<std::string> extraEnv = {}, std::vector<std::string> wrapper = {}) {
    process::Launch l;
    l.argv = wrapper;
    l.argv.push_back(app_.exe());
    l.argv.push_back("--self-update");
    l.env = app_.env(*office_);
    l.env.insert(l.env.end(), extraEnv.begin(), extraEnv.end());
    // Both streams end up in r.out, so the tests can search for progress and failure lines in one
    // text.
    l.errToOut = true;
    // The limit has to outlast the slowest case, six drops, whose pauses alone take 2 + 4 + 8 + 16
    // + 32 = 62 s.
    auto r = process::run(l, 4min);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : process::RunResult{};
  }

  std::unique_ptr<OfficeSim> office_;
  InstalledCopy app_;
};

TEST_F(SelfUpdate, UpToDateSaysSoAndTouchesNothing) {
  // The mac version is newer on purpose: an app that compared itself with the wrong platform's
  // number would start a download here.
  faults({{"versions", {{"linux", "26.016"}, {"mac", "26.017"}}}});
  auto r = selfUpdate();
  EXPECT_TRUE(r.status.success()) << r.out;
  EXPECT_NE(r.out.find("up to date: 26.016"), std::string::npos) << r.out;
  EXPECT_TRUE(update()["requests"].empty()) << "nothing downloaded";
  EXPECT_TRUE(app_.untouched());
}

TEST_F(SelfUpdate, ADroppedLineResumesFromTheByteItStoppedAtWithIdenticalBytes) {
  faults({{"drop_after", 3145728}, {"drops", 1}});
  auto r = selfUpdate();
  ASSERT_TRUE(r.status.success()) << r.out;
  // The first answer delivered bytes 0 to 3145727, so the next one wanted is number 3145728.
  // Asking one byte off would repeat or lose a byte, and the digest below would differ.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=3145728-"}));
  EXPECT_EQ(sha256File(app_.work() + "/TavrixLink-linux.zip"), update()["archives"]["good"]["sha256"]);
  // One progress line per tenth, across the resume too.
  for (int tenth = 0; tenth <= 100; tenth += 10) {
    const std::string line = "update: " + std::to_string(tenth) + "% (";
    // The "update: " in front keeps the 0% line from matching inside 10% or 100%. The second
    // search starts just past the first hit, so a line printed again after the resume is found.
    auto first = r.out.find(line);
    EXPECT_NE(first, std::string::npos) << line;
    EXPECT_EQ(r.out.find(line, first + 1), std::string::npos) << line << " twice";
  }
  // The command returns before the swap is done, so the new version has to be waited for.
  EXPECT_TRUE(app_.waitForVersion("26.017"));
}

TEST_F(SelfUpdate, ARangeAnsweredWithTheWholeArchiveStartsOverCleanly) {
  faults({{"drop_after", 3145728}, {"drops", 1}, {"whole_to_range", 1}});
  auto r = selfUpdate();
  ASSERT_TRUE(r.status.success()) << r.out;
  auto requests = update()["requests"];
  ASSERT_EQ(requests.size(), 2U);
  // The app asks for the rest but gets status 200 and the archive from its first byte. The 3145728
  // bytes already on disk must be dropped; appending to them would give a file that is too long
  // and a different digest.
  EXPECT_EQ(requests[1]["range"], "bytes=3145728-");
  EXPECT_EQ(requests[1]["status"], 200);
  EXPECT_EQ(sha256File(app_.work() + "/TavrixLink-linux.zip"), update()["archives"]["good"]["sha256"]);
  EXPECT_TRUE(app_.waitForVersion("26.017"));
}

// Every failure of the download or of the checks leaves the installed copy as it was, and nothing
// lands outside the work folder.
struct Refusal {
  // Becomes part of the test's name, where GoogleTest takes only letters, digits and underscores.
  const char* name;
  // Posted to the office before the app runs.
  Json faults;
  std::vector<std::string> env;
  // Has to follow "update failed: " directly. It may be just the start of the reason; a closing
  // newline, as in "stalled\n", pins the reason to its end.
  const char* said;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refusals : public SelfUpdate, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, EndWithTheReasonAndTheInstalledAppUntouched) {
  faults(GetParam().faults);
  auto r = selfUpdate(GetParam().env);
  EXPECT_EQ(r.status.code, 1) << r.out;
  EXPECT_NE(r.out.find(std::string("update failed: ") + GetParam().said), std::string::npos) << r.out;
  std::this_thread::sleep_for(2s);  // a swap script, were one started, would have begun by now
  EXPECT_TRUE(app_.untouched());
  EXPECT_EQ(app_.version(), "26.016");
  // An archive entry that climbs out of the work folder would land here, beside it in the test's
  // folder.
  EXPECT_FALSE(fs::exists(app_.root() + "/escaped-by-update"));
  EXPECT_FALSE(fs::exists(app_.work() + "/swap.sh"));
}

// The stall case shortens the app's patience through TAVRIX_UPDATE_STALL. In the
// wrong_content_range case the line drops at 3145728 and the office then answers from 3145729;
// that answer counts as the second drop, hence "2 times".
INSTANTIATE_TEST_SUITE_P(
    Faults, Refusals,
    ::testing::Values(
        Refusal{"other_key", {{"archive", "other_key"}}, {}, "the downloaded app failed the signature check"},
        Refusal{"changed_file", {{"archive", "changed"}}, {}, "the downloaded app failed the signature check"},
        Refusal{"escaping_entry", {{"archive", "escaping"}}, {}, "unzip: "},
        Refusal{"stall", {{"stall_after", 1048576}, {"stalls", 1}}, {"TAVRIX_UPDATE_STALL=2"}, "stalled\n"},
        Refusal{"wrong_content_range",
                {{"drop_after", 3145728}, {"drops", 1}, {"wrong_range", 1}},
                {},
                "the line dropped 2 times, last: the Tavrix service resumed from the wrong point "
                "(\"bytes 3145729-"},
        Refusal{"service_error", {{"status", 503}}, {}, "the Tavrix service answered 503"}),
    [](const auto& info) { return std::string(info.param.name); });

// Five resumes take their pauses of 2, 4, 8, 16 and 32 s.
TEST_F(SelfUpdate, SixDropsFailAfterFiveResumesEachFromWhereTheLineStopped) {
  // drop_after counts within one answer, so each connection brings another 1048576 bytes and the
  // ranges climb in equal steps up to 5 * 1048576 = 5242880. The sixth drop finds no resume left
  // and ends the update.
  faults({{"drop_after", 1048576}, {"drops", 6}});
  auto r = selfUpdate();
  EXPECT_EQ(r.status.code, 1) << r.out;
  EXPECT_NE(r.out.find("update failed: the line dropped 6 times, last: "), std::string::npos) << r.out;
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=1048576-", "bytes=2097152-", "bytes=3145728-",
                                                "bytes=4194304-", "bytes=5242880-"}));
  // The unfinished download is removed on failure, so a later run cannot continue from it.
  EXPECT_FALSE(fs::exists(app_.work() + "/TavrixLink-linux.zip.part"));
  EXPECT_TRUE(app_.untouched());
}

TEST_F(SelfUpdate, AFailingMoveInTheSwapPutsTheOldAppBack) {
  // A `mv` that refuses to move the new app into place, found first on the swap script's PATH;
  // it notes every call once the call has ended, so the test knows when the script's last move is done.
  const std::string bin = app_.root() + "/bin";
  const std::string calls = app_.root() + "/mv-calls";
  ASSERT_TRUE(files::makeDirs(bin).ok());
  ASSERT_TRUE(files::write(bin + "/mv",
                           "#!/bin/sh\n"
                           "case \"$1\" in */work/TavrixLink.app) rc=1; echo 'mv: refused' >&2;; "
                           "*) /bin/mv \"$@\"; rc=$?;; esac\n"
                           "echo \"$1\" >> '" + calls + "'\n"
                           "exit $rc\n",
                           0755)
                  .ok());
  // The command itself succeeds, because the download and checks pass and the move fails only
  // later, in the script it leaves running.
  auto r = selfUpdate({"PATH=" + bin + ":/usr/bin:/bin"});
  ASSERT_TRUE(r.status.success()) << r.out;
  // Each finished call adds one line, so newlines count the moves; before the first call there is
  // no file and the count is 0.
  auto moves = [&] {
    auto t = files::read(calls);
    return t ? std::count(t->begin(), t->end(), '\n') : 0;
  };
  for (auto until = std::chrono::steady_clock::now() + 60s; moves() < 3 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(moves(), 3) << "the old app out, the new one refused, the old one back";
  EXPECT_TRUE(app_.untouched());
  EXPECT_EQ(app_.version(), "26.016");
  EXPECT_TRUE(fs::exists(app_.work() + "/TavrixLink.app")) << "the new app stayed where it was unpacked";
}

// An installed copy in a folder this user cannot write is refused before anything is downloaded.
TEST_F(SelfUpdate, AnInstallThatCannotBeWrittenIsRefusedBeforeTheDownload) {
  if (!canMountReadOnly()) GTEST_SKIP() << "needs root and a mount namespace for a read-only bind mount";
  // With sh -c, the first argument after the script becomes $0, here the apps folder, and the rest
  // become "$@", the command selfUpdate appends. The folder is bound onto itself because a
  // read-only remount needs a mount point. Changing permission bits would not do, since root may
  // write regardless.
  std::vector<std::string> readOnly = {
      "unshare", "--mount", "--propagation", "private", "sh", "-c",
      "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"", app_.apps()};
  auto r = selfUpdate({}, readOnly);
  EXPECT_EQ(r.status.code, 1) << r.out;
  EXPECT_NE(r.out.find("update failed: this copy of TavrixLink is installed in " + app_.apps() +
                       ", where it cannot be replaced"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(update()["requests"].empty()) << "nothing downloaded";
  EXPECT_TRUE(app_.untouched());
}

// The page's update button in the real window, on a demo PC's page.
class UpdateButton : public OfficeFlow {
 protected:
  // Takes the window from start to a PC page that offers the update. `binary` replaces the
  // installed program for a test that starts it through a wrapper; extraEnv is added after the
  // update variables.
  void openPage(std::vector<std::string> extraEnv = {}, const std::string& binary = {}) {
    startOffice(withUpdates(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")}))));
    std::vector<std::string> env = {"TAVRIX_UPDATE_WORK=" + copy_.work(), "TAVRIX_UPDATE_NO_OPEN=1"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    startApp({}, env, binary.empty() ? copy_.exe() : binary);
    signInThroughPage();
    waitForPcPage("studio-pc");
    // The check answers on its first ask only after it has run, so the button comes with a retry.
    waitFor("return !!document.querySelector('#tvx-ver .tvx-update')", 60s);
  }
  std::string buttonText() {
    Json t = run("var b = document.querySelector('#tvx-ver .tvx-update'); return b ? b.textContent : null");
    return t.is_string() ? t.get<std::string>() : std::string();
  }
  InstalledCopy copy_;
};

TEST_F(UpdateButton, ClickingItShowsTheProgressAndTheNextVersionTakesThePlaceOfTheOld) {
  openPage();
  std::string offer = text("update_to");
  // replace changes `offer` in place and returns it, putting the version where the translated text
  // has %s.
  ASSERT_EQ(buttonText(), offer.replace(offer.find("%s"), 2, "26.017"));
  EXPECT_EQ(run("return document.querySelectorAll('.tvx-update').length"), 1);
  // One dropped line, so the progress stands still for the resume's pause of 2 s.
  auto size = (*office_->adminGet("/_sim/update"))["archives"]["good"]["size"].get<std::int64_t>();
  // The drop is ordered after the button has appeared and before it is pressed, so it hits the
  // download that the click starts.
  ASSERT_TRUE(office_->admin("/_sim/update", {{"drop_after", 1048576}, {"drops", 1}}).ok());
  // An observer records each change of the button's text as it happens; polling from the test
  // could miss a text that stands only briefly.
  run("window.tvxSeen = []; var b = document.querySelector('.tvx-update');"
      "new MutationObserver(function () { tvxSeen.push(b.textContent); })"
      ".observe(b, {childList: true, characterData: true, subtree: true});"
      "b.click(); return 1");
  // Multiplying before dividing keeps the whole-number percentage: an archive of 4194304 bytes
  // would give 104857600 / 4194304 = 25%.
  const std::string resuming = text("update_resuming") + " " + std::to_string(1048576 * 100 / size) + "%";
  waitFor("return tvxSeen.indexOf(" + json::dump(Json(resuming)) + ") >= 0");
  EXPECT_EQ(run("return document.querySelector('.tvx-update').disabled"), true);
  EXPECT_EQ(run("return tvxSeen[0]"), text("updating"));
  EXPECT_TRUE(copy_.waitForVersion("26.017", 120s)) << appLog();
  EXPECT_FALSE(fs::exists(copy_.bundle() + ".old"));
  auto requests = (*office_->adminGet("/_sim/update"))["requests"];
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1]["range"], "bytes=1048576-");
}

TEST_F(UpdateButton, AnInstallThatCannotBeWrittenShowsWhyAndTheButtonCanBePressedAgain) {
  if (!canMountReadOnly()) GTEST_SKIP() << "needs root and a mount namespace for a read-only bind mount";
  // The app starts through a wrapper that makes its folder read-only in a mount namespace.
  const std::string wrapper = copy_.root() + "/read-only-app";
  // The script passes on "$@", so the arguments the driver gives the app still reach it inside the
  // namespace. Only the app and its children see the folder as read-only; the test itself can
  // still write there.
  ASSERT_TRUE(files::write(wrapper,
                           "#!/bin/sh\nexec unshare --mount --propagation private sh -c "
                           "'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"' " +
                               copy_.apps() + " " + copy_.exe() + " \"$@\"\n",
                           0755)
                  .ok());
  openPage({}, wrapper);
  // The translated text is cut at %s, which leaves the words before the reason, and the start of
  // the expected reason is joined to it.
  const std::string failedPrefix = text("update_failed").substr(0, text("update_failed").find("%s"));
  const std::string failed = json::dump(Json(failedPrefix + "this copy of TavrixLink is installed in " + copy_.apps()));
  // Pressed twice: each press shows the updating text, then the reason, and enables it again.
  run("window.tvxSeen = []; var b = document.querySelector('.tvx-update');"
      "new MutationObserver(function () { tvxSeen.push(b.textContent); })"
      ".observe(b, {childList: true, characterData: true, subtree: true});"
      "b.click(); return 1");
  // Looks at the last recorded text and asks for an enabled button as well, so neither the
  // updating text nor a button still locked passes.
  const std::string endsFailed = "var b = document.querySelector('.tvx-update'); var l = tvxSeen[tvxSeen.length - 1];"
                                 "return !b.disabled && !!l && l.indexOf(" + failed + ") === 0";
  waitFor(endsFailed);
  // The record is emptied before the second press; otherwise the first press's failure would
  // satisfy the wait at once.
  run("tvxSeen = []; document.querySelector('.tvx-update').click(); return 1");
  waitFor(endsFailed);
  EXPECT_EQ(run("return tvxSeen[0]"), text("updating"));
  std::string shown = buttonText();
  EXPECT_NE(shown.find("where it cannot be replaced"), std::string::npos) << shown;
  // The state function returns a promise; settle waits for it and puts the result under "value".
  auto state = app_->settle("tavrixUpdateState()");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ((*state)["value"]["state"], "failed");
  auto requests = office_->adminGet("/_sim/update");
  ASSERT_TRUE(requests.ok());
  EXPECT_TRUE((*requests)["requests"].empty()) << "nothing downloaded";
  EXPECT_TRUE(copy_.untouched());
}

}  // namespace
}  // namespace tvx::itest

namespace tvx::itest {
namespace {

using json::Json;

// The button's own rules, with the app's three update functions replaced in the page by stubs the
// test controls, and the 3-second retry timer handed to the test.
class UpdateButtonRules : public OfficeFlow {
 protected:
  // Brings up a real PC page, then swaps in the stubs. The state stub uses up its list until one
  // entry is left and repeats that one. tvxPump empties the timer list before it runs the
  // callbacks, so a retry they set waits for the next pump.
  void SetUp() override {
    startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")})));
    startApp();
    signInThroughPage();
    waitForPcPage("studio-pc");
    waitFor("return !!document.getElementById('tvx-gear') && !!document.getElementById('tvx-ver')");
    run(R"(
      window.tvxChecks = 0; window.tvxOffer = ''; window.tvxTimers = []; window.tvxStates = [];
      window.tavrixUpdateCheck = function () { tvxChecks++; return tvxOffer; };
      window.tavrixUpdate = function () { return window.tvxStartAnswer || ''; };
      window.tavrixUpdateState = function () { return tvxStates.length > 1 ? tvxStates.shift() : tvxStates[0]; };
      var later = window.setTimeout;
      window.setTimeout = function (fn, ms) {
        if (ms === 3000) { tvxTimers.push(fn); return 0; }
        return later.apply(window, arguments);
      };
      window.tvxPump = function () { var t = tvxTimers; tvxTimers = []; t.forEach(function (f) { f(); }); return t.length; };
      document.getElementById('tvx-ver').remove();
      return 1)");
    // The version label's own retries end once their anchor has left the page: at most one more
    // ask, due within 3 s, which is not counted.
    (void)app_->waitUntil("return tvxChecks > 0", std::chrono::seconds(5));
    // Clears what the old label left behind. The 50 ms timer is not one of the held 3000 ms ones,
    // so it really runs, and the script returns when its promise resolves.
    run("return new Promise(function (done) { setTimeout(function () { tvxChecks = 0; tvxTimers = []; done(1); }, 50); })");
  }
  // Opens the settings panel, whose foot is a fresh anchor for the button.
  void openPanel() {
    run("document.getElementById('tvx-gear').click(); return 1");
    waitFor("return !!document.getElementById('tvx-cancel')");
  }
};

TEST_F(UpdateButtonRules, WithNothingOnOfferTheCheckIsAskedFortyOneTimesAndNoButtonShows) {
  openPanel();
  waitFor("return tvxChecks === 1 && tvxTimers.length === 1");
  // One ask on opening plus 40 retries makes 41. Pumps 1 to 40 each cause an ask; the last five
  // find no timer and show that nothing more happens.
  for (int i = 0; i < 45; i++) {
    run("tvxPump(); return 1");
    waitFor("return tvxTimers.length === 1 || tvxChecks === 41");
  }
  EXPECT_EQ(run("return tvxChecks"), 41);
  EXPECT_EQ(run("return tvxTimers.length"), 0) << "no retry after the fortieth";
  EXPECT_EQ(run("return document.querySelectorAll('.tvx-update').length"), 0);
}

TEST_F(UpdateButtonRules, AClosedPanelStopsAskingAndAnOfferMakesOneButton) {
  openPanel();
  waitFor("return tvxChecks === 1 && tvxTimers.length === 1");
  // The retry already waiting still fires after the panel closes, so the count goes from 1 to 2,
  // but it sets no new timer.
  run("document.getElementById('tvx-cancel').click(); tvxPump(); return 1");
  waitFor("return tvxChecks === 2");
  EXPECT_EQ(run("return tvxTimers.length"), 0) << "the anchor left the page: no more retries";

  openPanel();
  waitFor("return tvxChecks === 3 && tvxTimers.length === 1");
  // The offer is in place before the pump, so the retry that runs next is the one that finds it.
  run("tvxOffer = '26.099'; tvxPump(); return 1");
  waitFor("return !!document.querySelector('#tvx-cancel') && document.querySelectorAll('.tvx-update').length === 1");
  std::string offer = text("update_to");
  EXPECT_EQ(run("return document.querySelector('.tvx-update').textContent"),
            offer.replace(offer.find("%s"), 2, "26.099"));
  // Computed styles come back in resolved form, colours as rgb(...), so the list checks what the
  // user sees however the style was set.
  EXPECT_EQ(run("var s = getComputedStyle(document.querySelector('.tvx-update'));"
                "return [s.borderTopColor, s.backgroundColor, s.color, s.fontSize, s.marginLeft, s.cursor]"),
            Json::array({"rgb(124, 224, 138)", "rgb(28, 58, 34)", "rgb(216, 245, 208)", "12px", "10px", "pointer"}));
  EXPECT_EQ(run("return tvxTimers.length"), 0);
}

TEST_F(UpdateButtonRules, TheProgressTextFollowsTheStatusAndAFailureEnablesTheButtonAgain) {
  run("tvxOffer = '26.099'; return 1");
  openPanel();
  waitFor("return !!document.querySelector('.tvx-update')");
  struct Step {
    Json status;
    std::string shown;
  };
  // With total -1 the size is unknown and megabytes are shown: 52428800 / 1048576 = 50.0.
  // Otherwise it is a percentage rounded down: 50 of 200 gives 25%, 199 of 200 gives 99%. A
  // resumes count above zero selects the resuming text, during installing too.
  const std::vector<Step> steps = {
      {{{"state", "downloading"}, {"done", 52428800}, {"total", -1}, {"why", ""}, {"resumes", 0}},
       text("updating") + " 50.0 MB"},
      {{{"state", "downloading"}, {"done", 50}, {"total", 200}, {"why", ""}, {"resumes", 0}}, text("updating") + " 25%"},
      {{{"state", "downloading"}, {"done", 199}, {"total", 200}, {"why", ""}, {"resumes", 2}},
       text("update_resuming") + " 99%"},
      {{{"state", "installing"}, {"done", 200}, {"total", 200}, {"why", ""}, {"resumes", 2}}, text("update_resuming")},
      {{{"state", "closing"}, {"done", 200}, {"total", 200}, {"why", ""}, {"resumes", 0}}, text("updating")},
  };
  // A state has to be there before the click, as the stub returns undefined for an empty list.
  run("tvxStates = [" + json::dump(steps[0].status) + "]; document.querySelector('.tvx-update').click(); return 1");
  for (const auto& step : steps) {
    run("tvxStates = [" + json::dump(step.status) + "]; return 1");
    waitFor("return document.querySelector('.tvx-update').textContent === " + json::dump(Json(step.shown)));
    EXPECT_EQ(run("return document.querySelector('.tvx-update').disabled"), true) << step.shown;
  }
  struct Failure {
    Json status;
    std::string shown;
  };
  std::string failed = text("update_failed");
  // The reasons stalled and noname have texts of their own; other reasons fill the %s of the
  // general text. A null status counts as a failure with an empty reason.
  const std::vector<Failure> failures = {
      {{{"state", "failed"}, {"why", "stalled"}}, text("update_stalled")},
      {{{"state", "failed"}, {"why", "noname"}}, text("update_noname")},
      {{{"state", "failed"}, {"why", "the Tavrix service answered 503"}},
       std::string(failed).replace(failed.find("%s"), 2, "the Tavrix service answered 503")},
      {nullptr, std::string(failed).replace(failed.find("%s"), 2, "")},
  };
  for (const auto& f : failures) {
    // The first failure meets a button still locked by the steps above, so it needs no click.
    // Later ones find it enabled and press it to start the next run.
    run("tvxStates = [" + json::dump(f.status) + "]; var b = document.querySelector('.tvx-update');"
        "if (!b.disabled) b.click(); return 1");
    waitFor("var b = document.querySelector('.tvx-update'); return !b.disabled && b.textContent === " +
            json::dump(Json(f.shown)));
  }
  // A start the app refuses shows its reason at once.
  run("tvxStartAnswer = 'this copy of TavrixLink is not an app bundle'; document.querySelector('.tvx-update').click();"
      "return 1");
  // The state list still holds the null status, which would show an empty reason, so this text can
  // only come from the start's own answer.
  waitFor("var b = document.querySelector('.tvx-update'); return !b.disabled && b.textContent === " +
          json::dump(Json(std::string(failed).replace(failed.find("%s"), 2,
                                                      "this copy of TavrixLink is not an app bundle"))));
}

}  // namespace
}  // namespace tvx::itest
