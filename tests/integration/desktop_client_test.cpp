// The bundle's desktop client, the adapter over xfreerdp, with a stand-in xfreerdp that does
// what a real one may do: print a lot, never connect, end by a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "platform/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx {
namespace {

// Tests the adapter from outside, with a shell script in the place of xfreerdp. fake() writes the
// script, launch() feeds the adapter its arguments on standard input and names the script in
// TAVRIX_XFREERDP, and the tests compare what the script recorded with the adapter's exit status
// and log. All of these files meet in dir, so fake() must come before the adapter starts, and a
// later run in the same test overwrites the records of the one before.
std::string adapter() { return std::string(std::getenv("TVX_BUNDLE")) + "/Contents/MacOS/sdl-freerdp-x86_64"; }

class DesktopClient : public ::testing::Test {
 protected:
  // The stand-in records its arguments and standard input, then runs `body`.
  void fake(const std::string& body) {
    // The quoted "$@" writes each argument on a line of its own, so one that was split or joined
    // shows up. IFS= and -r keep the spaces and backslashes of the password line as they came.
    // Mode 0700 makes the script executable.
    ASSERT_TRUE(files::write(dir / "xfreerdp",
                             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir.path + "/argv\"\n"
                             "IFS= read -r pw; printf '%s' \"$pw\" > \"" + dir.path + "/stdin\"\n"
                             "env > \"" + dir.path + "/env\"\n" + body + "\n",
                             0700)
                    .ok());
  }
  process::Launch launch(const std::string& args) {
    process::Launch l;
    l.argv = {adapter(), "/args-from:stdin"};
    l.input = args;
    l.env = {"TAVRIX_XFREERDP=" + (dir / "xfreerdp"), "WLOG_FILTER=com.freerdp.client.sdl.cliprdr:DEBUG"};
    l.out = process::Output::File;
    l.outFile = dir / "log";
    l.errToOut = true;
    return l;
  }
  testing::TempDir dir{"tvx-adapter"};
};

TEST_F(DesktopClient, PasswordGoesToStandardInputNeverToTheArguments) {
  fake("exit 0");
  // One argument per line, so spaces, quotes and UTF-8 in the password need no quoting.
  auto r = process::run(launch("/v:127.0.0.1:13389\n/u:OFFICE\\anna\n/p:two words \"q\" \xc3\xa4\n/kbd:layout:0x0410\n"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.success()) << r->status.text();
  // The adapter translates on the way: OFFICE\anna is split into /d:OFFICE and /u:anna,
  // /kbd:layout:0x0410 becomes /kbd:0x0410, and /p: disappears, with /from-stdin added at the end.
  EXPECT_EQ(splitLines(testing::readOr(dir / "argv")),
            (std::vector<std::string>{"/v:127.0.0.1:13389", "/d:OFFICE", "/u:anna", "/kbd:0x0410", "/from-stdin"}));
  EXPECT_EQ(testing::readOr(dir / "stdin"), "two words \"q\" \xc3\xa4");
  std::string env = testing::readOr(dir / "env");
  EXPECT_EQ(env.find("two words"), std::string::npos);
  // The caller's filter is kept and the connection log is added after a comma. The newline in the
  // search text makes sure that nothing follows it.
  EXPECT_NE(env.find("WLOG_FILTER=com.freerdp.client.sdl.cliprdr:DEBUG,com.freerdp.core.connection:DEBUG\n"),
            std::string::npos);
}

TEST_F(DesktopClient, TooLongPasswordIsRefusedWithAClearText) {
  fake("exit 0");
  // 300 bytes against a limit of 255. Status 128 must come from the adapter, since the script
  // would have ended with 0.
  auto r = process::run(launch("/v:h\n/p:" + std::string(300, 'a') + "\n"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status.code, 128);
  EXPECT_NE(testing::readOr(dir / "log").find("longer than 255 bytes"), std::string::npos);
  EXPECT_FALSE(files::exists(dir / "argv")) << "xfreerdp is not started";
}

TEST_F(DesktopClient, AHugeOutputFlowsThroughInBoundedLines) {
  fake("head -c 3000000 /dev/zero | tr '\\0' x; printf '\\nlast line\\n'; exit 0");
  auto r = process::run(launch("/v:h\n"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.success());
  std::string log = testing::readOr(dir / "log");
  EXPECT_GE(log.size(), 3000000u);
  std::size_t longest = 0;
  for (const auto& line : splitLines(log)) longest = std::max(longest, line.size());
  // That is 131072 bytes at most for one line, so the run of 3,000,000 without a newline has to
  // arrive cut into at least 23 pieces.
  EXPECT_LE(longest, 64u * 1024 + 65536);
  EXPECT_NE(log.find("\nlast line\n"), std::string::npos);
}

TEST_F(DesktopClient, HangUpDuringTheSignInIsARefusal) {
  fake(
      "echo '[DEBUG][com.freerdp.core.connection] - rdp_client_transition_to_state CONNECTION_STATE_NEGO --> "
      "CONNECTION_STATE_NLA'\n"
      "echo '[ERROR][com.freerdp.core] - transport_read_layer:freerdp_set_last_error_ex "
      "ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]'\nexit 147");
  auto r = process::run(launch("/v:h\n/p:wrong\n"));
  ASSERT_TRUE(r.ok());
  // The script ended with 147, as in the refused port test below, but here the log showed the step
  // from NEGO to NLA first. The adapter therefore answers 132 and keeps the ERRCONNECT_ marker out
  // of its log.
  EXPECT_EQ(r->status.code, 132);
  EXPECT_EQ(testing::readOr(dir / "log").find("ERRCONNECT_"), std::string::npos);
}

TEST_F(DesktopClient, RefusedPortKeepsItsStatusAndMarker) {
  // No state change comes before the error this time, so nothing suggests that a sign-in had begun
  // and the status passes through unchanged.
  fake(
      "echo '[ERROR][com.freerdp.core] - transport_write:freerdp_set_last_error_ex "
      "ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]'\nexit 147");
  auto r = process::run(launch("/v:h\n/p:x\n"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status.code, 147);
  EXPECT_NE(testing::readOr(dir / "log").find("ERRCONNECT_CONNECT_TRANSPORT_FAILED"), std::string::npos);
}

TEST_F(DesktopClient, ConnectionThatNeverComesUpEndsAtTheTimeOut) {
  // exec puts sleep in the shell's place, so a signal to the script's process reaches sleep itself
  // and no child is left behind.
  fake("exec sleep 60");
  auto t0 = std::chrono::steady_clock::now();
  auto r = process::run(launch("/v:h\n/timeout:500\n"), 30s);
  ASSERT_TRUE(r.ok());
  // The script is still asleep at this point, so both the status and the log line are the
  // adapter's own.
  EXPECT_EQ(r->status.code, 147);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_NE(testing::readOr(dir / "log").find("ERRCONNECT_CONNECT_TRANSPORT_FAILED: the desktop did not come up within 500 ms"),
            std::string::npos);
}

// Without a sound server or device the real client's sound channels fail and the session drops
// and reconnects each second; with an ALSA device (here ALSA's null one) they stay.
TEST_F(DesktopClient, SoundChannelsNeedASoundDevice) {
  fake("exit 0");
  const std::string askedFor = "/v:h\n/sound\n/microphone\n/bpp:32\n";
  struct Case {
    std::string alsaConfig;
    std::vector<std::string> argv;
    bool saysSo;
  };
  // In the first case /sound and /microphone must be taken out and the other two passed on in
  // their order; in the second all four go through.
  for (const Case& c : {Case{"", {"/v:h", "/bpp:32"}, true},
                        Case{"pcm.!default { type null }\n", {"/v:h", "/sound", "/microphone", "/bpp:32"}, false}}) {
    ASSERT_TRUE(files::write(dir / "alsa.conf", c.alsaConfig).ok());
    auto l = launch(askedFor);
    // Names a socket that does not exist, in both cases, so PulseAudio is ruled out and only the
    // ALSA configuration makes the difference.
    l.env.push_back("PULSE_SERVER=unix:" + (dir / "no-pulse-here"));
    l.env.push_back("ALSA_CONFIG_PATH=" + (dir / "alsa.conf"));
    auto r = process::run(l, 30s);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->status.success()) << r->status.text();
    EXPECT_EQ(splitLines(testing::readOr(dir / "argv")), c.argv) << c.alsaConfig;
    std::string log = testing::readOr(dir / "log");
    // Compares two truth values: the notice must be there in the first case and absent in the
    // second.
    EXPECT_EQ(log.find("sdl-freerdp-x86_64: no sound output or input can be opened here") != std::string::npos, c.saysSo)
        << log;
    EXPECT_EQ(log.find("ALSA lib"), std::string::npos) << "ALSA's own complaints stay out of the log: " << log;
  }
}

TEST_F(DesktopClient, SignalsArePassedOnAndItEndsTheSameWay) {
  // The stand-in says it is ready once its trap is set; a signal before that would end it.
  fake("trap 'kill $!; exit 9' USR1; : > '" + dir.path + "/ready'; sleep 60 & wait; exit 3");
  // Started and not run, because the signal has to come while it is going. The script waits on a
  // background sleep since a shell handles a trap at once during wait, but only after a foreground
  // command has ended.
  auto c = process::start(launch("/v:h\n"));
  ASSERT_TRUE(c.ok());
  for (int i = 0; i < 3000 && !files::exists(dir / "ready"); i++) std::this_thread::sleep_for(10ms);
  (*c)->signal(SIGUSR1);
  auto st = (*c)->waitFor(10s);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->exited);
  // Only the trap gives 9; had the signal not arrived, the script would have ended with 3 after
  // its sleep.
  EXPECT_EQ(st->code, 9) << "the stand-in got the signal and its status came back";

  fake("kill -TERM $$; sleep 5");
  auto killed = process::run(launch("/v:h\n"), 20s);
  ASSERT_TRUE(killed.ok());
  // The script died by SIGTERM, and the adapter must die by it too. An ordinary exit with a number
  // such as 128 + 15 = 143 would not do.
  EXPECT_FALSE(killed->status.exited);
  EXPECT_EQ(killed->status.signal, SIGTERM);
}

}  // namespace
}  // namespace tvx
