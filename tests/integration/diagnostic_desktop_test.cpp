// The desktop self tests against the test office: a test PC and a reference PC with real RDP
// servers, the app's program run with the mode's flag on a display with a window manager.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "integration/support_flow.h"
#include "support/office_sim.h"
#include "integration/support_x_desk.h"
#include "linkauth/service.h"
#include "platform/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tvx::itest {
namespace {

using json::Json;

const std::string kUser = "tester";
// The space and the quotes matter: a value split at the space or stripped of its quotes would no
// longer sign in. It travels as one line, either on standard input or after "password=" in a
// credentials file.
const std::string kPassword = "Test pc 9 \"q\"";

// TVX_BUNDLE must be set in the environment, since a std::string cannot be built from a null
// pointer.
std::string appBinary() { return std::string(std::getenv("TVX_BUNDLE")) + "/Contents/MacOS/TavrixLink"; }

// Every test gets a display, an office with two PCs and an empty home folder of its own. The
// helpers mode() and signInForTests() read desk_ and office_, so they work only after SetUp has
// succeeded.
class DiagnosticOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = XDesk::start(true);
    ASSERT_TRUE(d) << d.error().text();
    desk_ = std::move(*d);
    const Json windows = {{"windows", {{"user", kUser}, {"password", kPassword}}}};
    auto o = OfficeSim::start(officeWith(Json::array({onlinePC("test-pc", "127.0.0.5", windows),
                                                      onlinePC("ref-pc", "127.0.0.6", windows)})));
    ASSERT_TRUE(o) << o.error().text();
    office_ = std::move(*o);
    (void)files::makeDirs(support(), 0700);
  }
  void TearDown() override {
    // office_ is still null when SetUp stopped early, hence the second condition.
    if (HasFailure() && office_) std::fprintf(stderr, "--- office ---\n%s\n", office_->logs().c_str());
    // Clients a failed mode left behind, told apart by this test's home folder.
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // Entries in environ end with a NUL byte, so adding one to the search compares the whole
      // value: a home of /tmp/a does not match a process whose home is /tmp/ab. Other test runs on
      // the machine are therefore left alone.
      if (read(e.path() / "environ").find("HOME=" + home_.path + '\0') != std::string::npos) {
        ::kill(std::stoi(name), SIGKILL);
      }
    }
  }
  // A file that is missing or cannot be read gives an empty string, the same as an empty file.
  // Where the difference matters, the tests ask fs::exists first.
  static std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // Must agree with the XDG_DATA_HOME that mode() sets, as the tests place files here before a run
  // and look for the app's files here afterwards.
  std::string support() const { return home_ / "data/Tavrix"; }

  // Builds the launch without starting it, for tests that still have to change it. The home, data
  // folder, bus address, display and settings all belong to the test, so a run does not work on
  // the real user's files or session.
  process::Launch mode(std::vector<std::string> args, std::vector<std::string> env = {}) {
    process::Launch l;
    l.argv = {appBinary()};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.env = {"HOME=" + home_.path, "XDG_DATA_HOME=" + home_ / "data", "DBUS_SESSION_BUS_ADDRESS=disabled:",
             "DISPLAY=" + desk_->name(), "TAVRIX_SETTINGS=" + office_->settingsPath()};
    l.env.insert(l.env.end(), env.begin(), env.end());
    return l;
  }
  // Runs a mode to its end and collects its output. With nullopt no input is set at all, while an
  // empty string is an input without content; the credential tests use both.
  Result<process::RunResult> run(std::vector<std::string> args, std::vector<std::string> env = {},
                                 std::optional<std::string> input = std::nullopt,
                                 std::chrono::milliseconds limit = 120s) {
    process::Launch l = mode(std::move(args), std::move(env));
    l.input = std::move(input);
    return process::run(l, limit);
  }
  // The test runs' own account, signed in at the office's service as a tester would.
  void signInForTests() {
    // The account goes into account-test, beside the user's own account folder that layUserFiles
    // fills. Call this before a mode that has to connect through the office; without it
    // --test-path stops with "FAIL connect".
    linkauth::Service service{office_->settings()["auth_service"].get<std::string>()};
    auto a = linkauth::SignIn(support() + "/account-test", "anna@studio.test", "demo-password", service);
    ASSERT_TRUE(a.err.ok()) << a.err.error().text();
    ASSERT_FALSE(a.account.session.empty());
  }

  std::unique_ptr<XDesk> desk_;
  std::unique_ptr<OfficeSim> office_;
  testing::TempDir home_{"tvx-diag-desk"};
};

// The user's own files as a normal run left them, to be compared after a test run.
std::map<std::string, std::string> layUserFiles(const std::string& support) {
  // These are the names a normal run uses. The test modes keep their own under names such as
  // desktop-test.json and net-person-test, so none of these may change.
  std::map<std::string, std::string> files = {
      {"desktop.json", R"({"text_size": "150", "last_pc": "studio-pc"})"},
      {"desktop.log", "a session of the user's\n"},
      {"account/account.json", R"({"email":"anna@studio.test","session":"s1","device":"d1"})"},
      {"net-person/node.state", "the user's node identity\n"},
  };
  for (const auto& [name, text] : files) {
    (void)files::makeDirs(fs::path(support + "/" + name).parent_path().string(), 0700);
    EXPECT_TRUE(files::write(support + "/" + name, text, 0600));
  }
  // The returned map is the reference for expectUntouched, so the expected contents are written
  // down only once.
  return files;
}

void expectUntouched(const std::string& support, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) {
    // A file that was deleted fails too: the read then gives no value, and the condition is false
    // before the text is compared.
    auto now = files::read(support + "/" + name);
    EXPECT_TRUE(now && *now == text) << name << " changed by a test run";
  }
  EXPECT_FALSE(fs::exists(support + "/desktop.prev.log")) << "the user's desktop log was rotated";
}

TEST_F(DiagnosticOffice, TestDesktopReachesTheTestHostDirectlyAndKeepsPicturesAndLogs) {
  auto userFiles = layUserFiles(support());
  // Standard input carries the user on the first line and the password on the second.
  auto r = run({"--test-desktop"}, {"TAVRIX_TEST_HOST=127.0.0.5"}, kUser + "\n" + kPassword + "\n", 180s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->status.text() << r->err;
  const std::string& out = r->out;
  EXPECT_NE(out.find("accessibility allowed: true\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(screen: [0-9]+x[0-9]+  scale x[0-9]\.[0-9]\n)"))) << out;
  for (const char* label : {"finestra grande", "finestra grande, 100%"}) {
    // The label goes into the pattern as it is, because a comma and a percent sign have no special
    // meaning there. Coordinates may be negative, since a window can start left of or above the
    // screen's origin.
    EXPECT_TRUE(std::regex_search(out, std::regex("\\[" + std::string(label) + R"(\] window: ok=true [0-9]+x[0-9]+ at -?[0-9]+,-?[0-9]+\n)")))
        << label << "\n" << out << r->err;
  }
  const std::string build = home_ / ".tavrix/build";
  for (int n : {1, 2}) {
    const std::string shot = build + "/test-desktop-" + std::to_string(n) + ".png";
    EXPECT_NE(out.find("screenshot " + shot + ": true\n"), std::string::npos) << out;
    // A PNG file begins with one byte outside ASCII followed by the letters PNG, so the comparison
    // starts at index 1.
    EXPECT_EQ(read(shot).substr(1, 3), "PNG");
    const std::string log = build + "/test-desktop-" + std::to_string(n) + ".log";
    // This has to come before the password check: a missing log reads as empty and would pass that
    // check without proving anything.
    ASSERT_TRUE(fs::exists(log)) << log;
    // Masking with perms::all and comparing for equality demands exactly 0600; a log that the
    // group could also read would fail.
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read(log).find(kPassword), std::string::npos) << "the password reached the kept log";
  }
  // Straight to the host's desktop port: no node was brought up for it.
  EXPECT_FALSE(read(support() + "/desktop-test.log").empty());
  // A node for test runs keeps its identity in this folder, as the --test-path test shows, so its
  // absence means that none was started.
  EXPECT_FALSE(fs::exists(support() + "/net-person-test"));
  EXPECT_TRUE(fs::exists(support() + "/desktop-test.json"));
  expectUntouched(support(), userFiles);
}

TEST_F(DiagnosticOffice, TestDesktopWithoutItsHostOrCredentialsFailsAtOnce) {
  // The first two cases give full credentials, so only the host, unset or empty, can be at fault.
  // The last two name the host and give no input or only the user's line.
  struct Case {
    std::vector<std::string> env;
    std::optional<std::string> input;
    std::string line;
  } cases[] = {
      {{}, kUser + "\n" + kPassword + "\n", "FAIL: set TAVRIX_TEST_HOST to the test PC (never the working PC)\n"},
      {{"TAVRIX_TEST_HOST="}, kUser + "\n" + kPassword + "\n",
       "FAIL: set TAVRIX_TEST_HOST to the test PC (never the working PC)\n"},
      {{"TAVRIX_TEST_HOST=127.0.0.5"}, std::nullopt, "FAIL: user and password expected on stdin\n"},
      {{"TAVRIX_TEST_HOST=127.0.0.5"}, kUser + "\n", "FAIL: user and password expected on stdin\n"},
  };
  for (const auto& c : cases) {
    auto r = run({"--test-desktop"}, c.env, c.input, 30s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status.code, 1) << c.line;
    // Comparing the whole output also shows that nothing was printed before the failure, so the
    // mode did not start any reported work.
    EXPECT_EQ(r->out, c.line);
  }
}

TEST_F(DiagnosticOffice, TestPathReportsThePathToThePcAsOftenAsAsked) {
  auto userFiles = layUserFiles(support());
  signInForTests();
  auto r = run({"--test-path", "test-pc"}, {"TAVRIX_TEST_N=2"}, std::nullopt, 120s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->status.text() << r->err;
  // regex_match has to cover the entire output, so with TAVRIX_TEST_N=2 one line or three lines
  // would both fail. The text after the address may vary.
  EXPECT_TRUE(std::regex_match(r->out, std::regex("(test-pc: direct 127\\.0\\.0\\.5[^\n]*\n){2}"))) << r->out << r->err;
  EXPECT_TRUE(fs::exists(support() + "/net-person-test")) << "the test node keeps its own identity";
  expectUntouched(support(), userFiles);
}

TEST_F(DiagnosticOffice, TestPathWithoutASignedInTestAccountCannotConnect) {
  // A count that is not a number must not stop the run by itself: the failure reported is still
  // the one from connecting.
  auto r = run({"--test-path", "test-pc"}, {"TAVRIX_TEST_N=nonsense"}, std::nullopt, 120s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status.code, 1);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The reason
  // after the colon is left open.
  EXPECT_EQ(r->out.rfind("FAIL connect: ", 0), 0u) << r->out;
}

TEST_F(DiagnosticOffice, TestDockBuildsTheReferencePcsOwnAppAndRunsItsClient) {
  auto r = run({"--test-dock"}, {}, std::nullopt, 60s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->out << r->err;
  // The PC is configured as ref-pc, but its app carries the name in capitals.
  const std::string client = support() + "/Desktops/TavrixLink REF-PC.app/Contents/MacOS/sdl-freerdp";
  EXPECT_NE(r->out.find("app: " + client + " <nil>\n"), std::string::npos) << r->out;
  // A dot does not match a line break in this regex grammar, so [\s\S]* is used to cross lines,
  // while [^\n]* keeps "adapter" on the line that begins with "parte:".
  EXPECT_TRUE(std::regex_search(r->out, std::regex("\nparte: <nil> [^\n]*adapter[\\s\\S]*FreeRDP version 2[\\s\\S]*\nRESULT: OK\n$"))) << r->out;
  EXPECT_TRUE(fs::exists(client));
}

TEST_F(DiagnosticOffice, TestWindowPositionFindsTheWindowWhereTheSettingsPutIt) {
  // The mode takes its settings from desktop-test.json, so the saved place has to be written
  // before the run: the output must repeat 120,90 and 900x600.
  ASSERT_TRUE(files::write(support() + "/desktop-test.json",
                           R"({"text_size": "100", "window": {"X": 120, "Y": 90, "W": 900, "H": 600}})"));
  auto r = run({"--test-window-position", "127.0.0.5"}, {}, kUser + "\n" + kPassword + "\n", 120s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->out << r->err;
  EXPECT_NE(r->out.find("posizione salvata (attesa): 120,90  misura 900x600\n"), std::string::npos) << r->out;
  // The words in brackets are part of the printed message. The value expected on this display is
  // true.
  EXPECT_NE(r->out.find("accessibilita' (deve essere false, non la chiediamo): true\n"), std::string::npos) << r->out;
  // The horizontal position may be anything from 100 to 199, which leaves room around the saved
  // 120. The vertical position and the size are only required to be numbers; the closing OK line
  // is the mode's own verdict.
  EXPECT_TRUE(std::regex_search(r->out, std::regex("\nfinestra: [0-9]+x[0-9]+ a 1[0-9][0-9],[0-9]+\nOK: aperta alla posizione salvata, senza Accessibilita'\n$")))
      << r->out << r->err;
}

TEST_F(DiagnosticOffice, TestWindowPositionWithoutCredentialsOrConfigurationFails) {
  // Both sources are empty here: the credentials file does not exist and standard input holds
  // nothing.
  auto none = run({"--test-window-position", "127.0.0.5"}, {"TAVRIX_TEST_CRED_FILE=" + home_ / "missing"}, "", 30s);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->status.code, 1);
  EXPECT_EQ(none->out, "FAIL: niente credenziali per 127.0.0.5\n");
  // A user alone from the file is still no credentials; the odd name comes back as it was given.
  ASSERT_TRUE(files::write(home_ / "creds", "user=" + kUser + "\n"));
  // The name holds characters a shell would expand or strip. Getting it back unchanged shows that
  // it was handled as plain text on its way to the message.
  auto odd = run({"--test-window-position", "pc $(x) 'y'"}, {"TAVRIX_TEST_CRED_FILE=" + home_ / "creds"}, "", 30s);
  ASSERT_TRUE(odd) << odd.error().text();
  EXPECT_EQ(odd->status.code, 1);
  EXPECT_EQ(odd->out, "FAIL: niente credenziali per pc $(x) 'y'\n");
  ASSERT_TRUE(files::write(home_ / "settings.json", R"({"config": ""})"));
  // The credentials are complete this time, so the only thing left to fail is the empty
  // configuration in the settings file.
  process::Launch l = mode({"--test-window-position", "127.0.0.5"});
  l.env.push_back("TAVRIX_SETTINGS=" + home_ / "settings.json");
  l.input = kUser + "\n" + kPassword + "\n";
  auto cfg = process::run(l, 30s);
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->status.code, 1);
  EXPECT_EQ(cfg->out.rfind("FAIL config: ", 0), 0u) << cfg->out;
}

TEST_F(DiagnosticOffice, PasteAndResizeTakeTheirCredentialsFromTheFileAlone) {
  ASSERT_TRUE(files::write(home_ / "user-only", "user=" + kUser + "\n"));
  for (const char* flag : {"--test-paste", "--test-resize"}) {
    // Three ways to have no usable file: it does not exist, it lacks the password, or the path is
    // a folder. With two flags this makes six runs, and each must end with the same line.
    for (const std::string& file : {home_ / "missing", home_ / "user-only", home_.path}) {
      // Standard input is no source for these two, however much it holds.
      auto r = run({flag}, {"TAVRIX_TEST_CRED_FILE=" + file}, kUser + "\n" + kPassword + "\n", 30s);
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->status.code, 1) << flag << " " << file;
      EXPECT_EQ(r->out, "FAIL: TAVRIX_TEST_CRED_FILE con user= e password=\n") << flag << " " << file;
    }
  }
}

// Resizing depends on what the client and the window manager make of it; the verdict must
// follow from the sizes the mode itself measured and printed.
TEST_F(DiagnosticOffice, TestResizeJudgesTheSizesItMeasured) {
  signInForTests();
  ASSERT_TRUE(files::write(home_ / "creds", "user=" + kUser + "\npassword=" + kPassword + "\n"));
  ASSERT_TRUE(files::makeDirs(home_ / ".tavrix/build", 0700));
  // The size given here returns in the picture's name, test-resize-100-1.png.
  auto r = run({"--test-resize"}, {"TAVRIX_TEST_CRED_FILE=" + home_ / "creds", "TAVRIX_TEST_SIZE=100"}, std::nullopt, 200s);
  ASSERT_TRUE(r) << r.error().text();
  const std::string& out = r->out;
  std::smatch opened, after, last;
  // Group 1 is the pid of the client as first opened. Later pids are compared with it to tell
  // whether the desktop was reopened.
  ASSERT_TRUE(std::regex_search(out, opened, std::regex(R"(aperto: pid ([0-9]+), finestra ok=true [0-9]+x[0-9]+ at -?[0-9]+,-?[0-9]+\n)")))
      << out << read(home_ / ".tavrix/build/testresize-app.log") << read(support() + "/desktop-test.log");
  EXPECT_NE(out.find("foto: true " + home_ / ".tavrix/build/test-resize-100-1.png\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ridimensiono con l'Accessibilita': true\n"), std::string::npos) << out;
  // Groups: 1 the pid now, 2 the pid before, 3 whether the window was found, 4 and 5 its width and
  // height.
  ASSERT_TRUE(std::regex_search(out, after, std::regex(R"(dopo: pid ([0-9]+) \(prima ([0-9]+)\), finestra ok=(true|false) ([0-9]+)x([0-9]+) at -?[0-9]+,-?[0-9]+ \(attesa 1700x1050\)\n)")))
      << out;
  // There is no earlier pid in this line, so the groups move up by one: 2 is the window's ok, 3
  // and 4 are width and height.
  ASSERT_TRUE(std::regex_search(out, last, std::regex(R"(dopo il ritocco: pid ([0-9]+), finestra ok=(true|false) ([0-9]+)x([0-9]+) at -?[0-9]+,-?[0-9]+ \(attesa 1500x950\)\n)")))
      << out;
  EXPECT_EQ(after[2], opened[1]);
  EXPECT_NE(out.find("registro: desktop args: /cert:ignore /u:" + kUser + " /p:*** "), std::string::npos) << out;
  EXPECT_EQ(out.find(kPassword), std::string::npos);
  // Six pixels either way are accepted: for a wanted width of 1700, both 1694 and 1706 pass and
  // 1707 does not.
  auto close = [](const std::string& got, int want) { return std::abs(std::stoi(got) - want) <= 6; };
  // The same judgement the mode has to make, worked out again from its printed numbers: one pid
  // throughout, the window found both times, and both sizes close to those asked for. Either
  // outcome passes the test, as long as exit code and last line agree with it.
  const bool ok = after[1] == opened[1] && last[1] == opened[1] && after[3] == "true" && last[2] == "true" &&
                  close(after[4], 1700) && close(after[5], 1050) && close(last[3], 1500) && close(last[4], 950);
  if (ok) {
    EXPECT_TRUE(r->status.success());
    EXPECT_TRUE(out.ends_with("\nRESULT: OK\n")) << out;
  } else {
    EXPECT_EQ(r->status.code, 1);
    EXPECT_TRUE(out.ends_with("\nRESULT: FAIL (il desktop si e' riaperto o la finestra non ha la misura chiesta)\n")) << out;
  }
  EXPECT_TRUE(fs::exists(home_ / ".tavrix/build/testresize-app.log"));
}

// Four variants of half a minute and more each: run once, under a label of its own.
TEST_F(DiagnosticOffice, LongTestLatencyMeasuresFourVariants) {
  signInForTests();
  ASSERT_TRUE(files::write(home_ / "creds", "user=" + kUser + "\npassword=" + kPassword + "\n"));
  auto r = run({"--test-latency"}, {"TAVRIX_TEST_CRED_FILE=" + home_ / "creds"}, std::nullopt, 600s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->out << r->err;
  const std::string& out = r->out;
  EXPECT_EQ(out.rfind("percorso: direct 127.0.0.5", 0), 0u) << out;
  EXPECT_NE(out.find("\nPC di prova: test-pc, utente " + kUser + ", accessibilita' true, scala schermo x1\n"), std::string::npos) << out;
  for (const char* label : {"A: come adesso (200%, pixel pieni, H.264)", "B: 200%, senza H.264 (RemoteFX progressivo)",
                            "C: 200%, rete 'lan' (niente risparmi di banda)", "D: 100%, pixel pieni (testo piccolo)"}) {
    // These labels contain brackets and dots, which a pattern would read as operators. The
    // replacement puts a backslash before each such character, so "H.264 (" becomes "H\.264 \(".
    const std::string quotedLabel = std::regex_replace(label, std::regex(R"([()%.'+\[\]])"), "\\$&");
    // Five numbers each followed by a space and then a last one make exactly six measurements per
    // variant. Negative values are allowed for them and for the median.
    EXPECT_TRUE(std::regex_search(out, std::regex("\n\\[" + quotedLabel + R"(\] ms: \[(-?[0-9]+ ){5}-?[0-9]+\] \| mediana -?[0-9]+ \| cpu desktop [0-9.]+%\n)")))
        << label << "\n" << out << r->err;
  }
  EXPECT_TRUE(out.ends_with("\nRESULT: done\n")) << out;
}

// The stand-in of the virtual-machine tool tells what the PC's own clipboard holds.
TEST_F(DiagnosticOffice, TheVmToolStandInReadsThePcsClipboard) {
  const std::string tool = office_->settings()["vm_tool"].get<std::string>();
  EXPECT_EQ(office_->settings()["vm_name"], "test-pc");
  std::string display;
  // The PC's own display, as reported by the office, is needed for the copy below; desk_ is the
  // display the app would run on.
  for (const Json& d : office_->ready()["desktops"]) {
    if (d["name"] == "test-pc") display = d["display"].get<std::string>();
  }
  ASSERT_FALSE(display.empty());
  // Returns the tool's output and error text together, or the reason it could not run, so a failed
  // expectation shows what happened.
  auto vm = [&](const std::string& command) {
    auto r = process::run({.argv = {tool, "exec", "test-pc", "cmd", "/c", command}, .errToOut = true}, 10s);
    return r ? r->out : r.error().text();
  };
  const std::string type = "type C:\\Users\\Public\\clipcheck.txt";
  EXPECT_TRUE(eventually([&] { return vm(type) == "NOIMAGE\n"; }, 10)) << vm(type);
  // A picture copied on the PC itself.
  ASSERT_TRUE(files::write(home_ / "pic.png", read(std::string(std::getenv("TVX_SOURCE_DIR")) + "/src/app/assets/logo.png")));
  process::Launch copy{.argv = {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", home_ / "pic.png"}};
  // The picture has to be placed on the PC's display, because each X display has its own
  // clipboard.
  copy.env = {"DISPLAY=" + display};
  copy.out = copy.err = process::Output::Null;
  auto owner = process::start(copy);
  ASSERT_TRUE(owner) << owner.error().text();
  // The spaces around the word matter: the answer for an empty clipboard, NOIMAGE, contains IMAGE
  // too but not with a space before it.
  EXPECT_TRUE(eventually([&] { return vm(type).find(" IMAGE ") != std::string::npos; }, 10)) << vm(type);
  EXPECT_EQ(vm("del /q C:\\Users\\Public\\clipcheck.txt"), "");
  EXPECT_NE(vm("format C:").find("not a command of the stand-in"), std::string::npos);
  (*owner)->signal(SIGTERM);
}

// Up to a minute and a half per case while Windows is asked: run once, under a label of its own.
// The demo office's RDP server takes no clipboard from the client, so Windows sees no image and
// the mode says so.
TEST_F(DiagnosticOffice, LongTestPasteReportsWhatTheTestPcReceived) {
  signInForTests();
  ASSERT_TRUE(files::write(home_ / "creds", "user=" + kUser + "\npassword=" + kPassword + "\n"));
  auto r = run({"--test-paste"}, {"TAVRIX_TEST_CRED_FILE=" + home_ / "creds"}, std::nullopt, 600s);
  ASSERT_TRUE(r) << r.error().text();
  const std::string& out = r->out;
  // What the office's RDP server carried is a finding of its own; the log keeps it.
  std::printf("%s", out.c_str());
  const std::string build = home_ / ".tavrix/build";
  EXPECT_EQ(read(build + "/clip-test.png").substr(1, 3), "PNG");
  // A JPEG file begins with the bytes FF D8 FF, so the name alone is not enough to pass.
  EXPECT_EQ(read(build + "/clip-test.jpg").substr(0, 3), "\xff\xd8\xff");
  EXPECT_NE(out.find("== immagine copiata come da Anteprima (PNG + TIFF) ==\nappunti del Mac: "), std::string::npos) << out;
  EXPECT_NE(out.find("image/png"), std::string::npos) << out;
  EXPECT_NE(out.find("== file JPEG copiato nel Finder ==\nappunti del Mac: "), std::string::npos) << out;
  EXPECT_NE(out.find("text/uri-list"), std::string::npos) << out;
  EXPECT_NE(out.find("\nregistro appunti del desktop:\n"), std::string::npos) << out;
  // Whether the picture of the window could be taken is left open; only the report of the attempt
  // is required.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nfoto della finestra: [^\n]*/paste-shot-[0-9]+\.png (true|false)\n)"))) << out;
  std::smatch seen;
  std::string rest = out;
  int cases = 0;
  bool anyImage = false;
  // Each round takes the next answer and continues with the text behind it. The match points into
  // rest, so its text must be copied before rest is replaced.
  while (std::regex_search(rest, seen, std::regex(R"(\(dopo [0-9]+ s\)\nWindows vede: ([^\n]*)\n)"))) {
    ++cases;
    const std::string text = seen[1];
    // NOIMAGE contains IMAGE, so the first test alone would count a refusal as a picture. One
    // answer with an image is enough to set the flag for the whole run.
    anyImage = anyImage || (text.find("IMAGE") != std::string::npos && text.find("NOIMAGE") == std::string::npos);
    rest = seen.suffix();
  }
  // One answer for each copied form: the picture itself and the JPEG file.
  EXPECT_EQ(cases, 2) << out;
  // The verdict follows what Windows saw, never the other way round.
  if (anyImage && r->status.success()) {
    EXPECT_TRUE(out.ends_with("\nRESULT: OK\n")) << out;
  } else {
    // Reached when no image was seen or when the mode itself reported failure. A run that ends
    // with success although Windows saw no image fails here, because the code must be 1.
    EXPECT_EQ(r->status.code, 1) << out;
    EXPECT_TRUE(out.ends_with("\nRESULT: FAIL\n")) << out;
  }
}

}  // namespace
}  // namespace tvx::itest
