/*
 * Runs real programs through the process layer and checks what comes back and what is left behind.
 * run() feeds a child, collects its output and ends its group at a time limit; start() gives a
 * handle to wait on and to signal; startDetached() gives only a pid. Processes that are not
 * children of the test cannot be waited for, so the helpers poll /proc and files until a deadline.
 * The tests need a Linux /proc and the usual sh, sleep and ps.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/files.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx {
namespace {

using Steady = std::chrono::steady_clock;

// A process's state letter from /proc, or nothing when no such process is left.
std::optional<char> stateOf(pid_t pid) {
  // A stream would throw when the process goes while it reads; a failed read means it has gone.
  auto read = files::read("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return std::nullopt;
  const std::string& all = *read;
  // The program's name stands in parentheses and may itself hold spaces or a ')', so only the last
  // one ends it. In "42 (a) b) S 1" the state is two places after that: S.
  auto close = all.rfind(')');
  if (close == std::string::npos || close + 2 >= all.size()) return std::nullopt;
  return all[close + 2];
}

// Whether `pid` has ended within a generous limit; a zombie adopted elsewhere counts as ended
// when `zombieCounts`.
bool endsWithin(pid_t pid, bool zombieCounts, std::chrono::seconds limit = 30s) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto until = Steady::now() + limit;
  for (;;) {
    auto st = stateOf(pid);
    // With zombieCounts false only a vanished pid will do, which means that somebody has reaped
    // it.
    if (!st || (zombieCounts && *st == 'Z')) return true;
    if (Steady::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The first line a child writes into `file`, once it has written one.
std::string firstLineOf(const std::string& file) {
  const auto until = Steady::now() + 30s;
  while (Steady::now() < until) {
    auto text = files::read(file);
    // The line end shows that the line is complete; without it only the first digits of a pid may
    // have been written so far.
    if (text && text->find('\n') != std::string::npos) return text->substr(0, text->find('\n'));
    std::this_thread::sleep_for(10ms);
  }
  // Empty means the time ran out, so callers have to check before they turn the line into a
  // number.
  return {};
}

}  // namespace

TEST(Process, CapturesOutputAndFeedsInput) {
  process::Launch launch;
  // One run covers both output streams, the input, the environment and the exit code. The line end
  // in the input is what lets "read" succeed.
  launch.argv = {"sh", "-c", "read a; echo \"got $a $TVX_X\"; echo err >&2; exit 3"};
  launch.input = "hello\n";
  launch.env = {"TVX_X=env-ok"};
  auto r = process::run(launch, 10s);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->out, "got hello env-ok\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_TRUE(r->status.exited);
  EXPECT_EQ(r->status.code, 3);
  EXPECT_EQ(r->status.text(), "exit status 3");
}

TEST(Process, ArgumentsAreNeverShellWords) {
  process::Launch launch;
  // printf repeats its format for each argument, so the bars show where each one ended. A shell in
  // between would have split "a b" and run the echo.
  launch.argv = {"printf", "%s|", "a b", "$(echo hacked)", ";ls"};
  auto r = process::run(launch, 10s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a b|$(echo hacked)|;ls|");
}

TEST(Process, ProgramsThatCannotStartAreErrors) {
  struct Case {
    const char* name;
    process::Launch launch;
    const char* error;
  };
  const Case cases[] = {
      {"missing program", {.argv = {"/nonexistent/tvx-program"}}, "No such file"},
      {"missing folder", {.argv = {"true"}, .dir = "/nonexistent/tvx-folder"}, "No such file"},
      {"no program", {}, "no program"},
      {"output file in a missing folder",
       {.argv = {"true"}, .out = process::Output::File, .outFile = "/nonexistent/tvx-folder/out"},
       "open /nonexistent/tvx-folder/out"},
  };
  // Both ways of starting must report the failure themselves, not return a process that ends at
  // once.
  for (const Case& c : cases) {
    auto child = process::start(c.launch);
    ASSERT_FALSE(child.ok()) << c.name;
    EXPECT_NE(child.error().text().find(c.error), std::string::npos) << c.name << ": " << child.error().text();
    auto detached = process::startDetached(c.launch);
    ASSERT_FALSE(detached.ok()) << c.name << ", detached";
    EXPECT_NE(detached.error().text().find(c.error), std::string::npos) << c.name << ": " << detached.error().text();
  }
}

TEST(Process, SignalsAndTimeouts) {
  process::Launch launch;
  launch.argv = {"sleep", "30"};
  auto c = process::start(launch);
  ASSERT_TRUE(c.ok());
  // 50 ms is far below the 30 s of the sleep, so an empty result means "still running".
  EXPECT_FALSE((*c)->waitFor(50ms).has_value());
  EXPECT_TRUE((*c)->running());
  (*c)->signal(SIGTERM);
  auto st = (*c)->wait();
  EXPECT_FALSE(st.exited);
  EXPECT_EQ(st.signal, SIGTERM);
  EXPECT_EQ(st.text(), "signal: terminated");
  EXPECT_FALSE((*c)->running());
  // The kernel hands out an exit status only once, so later waits depend on the status kept from
  // the first.
  EXPECT_EQ((*c)->waitFor(0ms)->signal, SIGTERM) << "a second wait gives the same status";
  (*c)->signal(SIGKILL);  // after the wait: nothing, and no one else is hit
}

TEST(Process, OwnSessionOrGroup) {
  testing::TempDir t("tvx-proc");
  struct Case {
    const char* name;
    bool session, group;
  };
  for (const Case& c : {Case{"session", true, false}, Case{"group", false, true}, Case{"neither", false, false}}) {
    process::Launch launch;
    // $$ is the shell's own pid, and the "=" signs leave out the headings, so the output is just
    // three numbers.
    launch.argv = {"sh", "-c", "ps -o pid=,pgid=,sid= -p $$"};
    launch.out = process::Output::File;
    launch.outFile = t / "ids";
    launch.newSession = c.session;
    launch.newGroup = c.group;
    auto child = process::start(launch);
    ASSERT_TRUE(child.ok()) << c.name;
    EXPECT_TRUE((*child)->wait().success()) << c.name;
    // Read only after wait() has returned, when the child has finished writing.
    std::istringstream ids(*files::read(launch.outFile));
    pid_t pid = 0, pgid = 0, sid = 0;
    ids >> pid >> pgid >> sid;
    EXPECT_EQ(pid, (*child)->pid()) << c.name;
    // A session leader also leads a new group, so either flag makes the two ids equal.
    EXPECT_EQ(pgid == pid, c.session || c.group) << c.name << ": leads its group";
    EXPECT_EQ(sid == pid, c.session) << c.name << ": leads its session";
    EXPECT_EQ(pgid == ::getpgrp(), !c.session && !c.group) << c.name << ": stays in ours";
  }
}

// A program the child starts in the background ends with the child's group, not with the child.
TEST(Process, GroupSignalReachesWhatTheChildStarted) {
  testing::TempDir t("tvx-proc");
  for (bool group : {true, false}) {
    process::Launch launch;
    // The path arrives as $0, so it needs no quoting inside the script. The final "wait" keeps the
    // shell alive to be signalled.
    launch.argv = {"sh", "-c", "sleep 120 & echo $! > \"$0\"; wait", t / "pid"};
    // Set in both rounds, so the only difference is which call sends the signal.
    launch.newGroup = true;
    auto child = process::start(launch);
    ASSERT_TRUE(child.ok());
    const std::string line = firstLineOf(t / "pid");
    ASSERT_FALSE(line.empty()) << "the background program was started";
    const pid_t background = std::stoi(line);
    if (group) {
      (*child)->signalGroup(SIGTERM);
    } else {
      (*child)->signal(SIGTERM);
    }
    EXPECT_EQ((*child)->wait().signal, SIGTERM);
    if (group) {
      EXPECT_TRUE(endsWithin(background, true)) << "the group's signal reached it";
    } else {
      // A process that is gone altogether also reads as 'Z' here, so both a zombie and a missing
      // one fail the check.
      EXPECT_NE(stateOf(background).value_or('Z'), 'Z') << "the child's own signal leaves it running";
      ::kill(background, SIGKILL);
    }
    // The next round waits for a first line in the same file and must not find the old pid there.
    std::filesystem::remove(t / "pid");
  }
}

// Output that a background program holds open must not keep run() past its limit.
TEST(Process, RunEndsTheWholeGroupAtItsLimit) {
  struct Case {
    const char* name;
    const char* script;
    bool exited;
    const char* out;
  };
  // In the second case the shell has ended but the sleep still holds the output pipe, so its end
  // would come only after 120 s.
  const Case cases[] = {
      {"child still running", "sleep 120 & sleep 120", false, ""},
      {"child ended, its background program holds the output", "sleep 120 & echo done", true, "done\n"},
  };
  for (const Case& c : cases) {
    const auto began = Steady::now();
    auto r = process::run({.argv = {"sh", "-c", c.script}}, 500ms);
    ASSERT_TRUE(r.ok()) << c.name;
    // Half the length of the sleep: room for a slow machine, yet short enough to notice a run that
    // waited for it.
    EXPECT_LT(Steady::now() - began, 60s) << c.name << ": run waited for the background program";
    EXPECT_EQ(r->status.exited, c.exited) << c.name << ": " << r->status.text();
    // A shell that ended by itself keeps its own exit status, although the rest of its group is
    // killed later.
    EXPECT_EQ(r->status.signal, c.exited ? 0 : SIGKILL) << c.name;
    EXPECT_EQ(r->out, c.out) << c.name;
  }
}

// Waits and the copying of streams go on through signals that interrupt system calls.
TEST(Process, WaitsRideOutInterruptions) {
  struct sigaction quiet{}, before{};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: every blocking call sees EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &before), 0);
  std::atomic<bool> stop = false;
  // kill() addresses the whole process and the kernel picks the thread, so the signal is repeated
  // every millisecond to hit the waiting one as well.
  std::jthread interrupter([&] {
    while (!stop) {
      ::kill(::getpid(), SIGUSR1);
      std::this_thread::sleep_for(1ms);
    }
  });

  auto sleeper = process::start({.argv = {"sleep", "30"}});
  ASSERT_TRUE(sleeper.ok());
  const auto began = Steady::now();
  EXPECT_FALSE((*sleeper)->waitFor(300ms).has_value());
  EXPECT_GE(Steady::now() - began, 300ms) << "an interrupted wait goes on for the time left";
  (*sleeper)->signal(SIGKILL);
  EXPECT_EQ((*sleeper)->wait().signal, SIGKILL);

  // 1 MiB is more than a pipe holds by default, and cat starts late, so writing the input has to
  // block. Output must be read while input is still being written, or both sides would wait for
  // each other.
  const std::string big(1 << 20, 'x');
  auto r = process::run({.argv = {"sh", "-c", "sleep 0.2; cat"}, .input = big}, 60s);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.success()) << r->status.text();
  EXPECT_EQ(r->out.size(), big.size());

  stop = true;
  // The thread must be finished before the old handling returns, as SIGUSR1 ends a process by
  // default.
  interrupter.join();
  ::sigaction(SIGUSR1, &before, nullptr);
}

TEST(Process, ChildrenLeftRunningAreReaped) {
  pid_t abandoned = 0;
  {
    // The handle is dropped at the end of this block, without a wait, while the sleep is most
    // likely still running.
    auto child = process::start({.argv = {"sleep", "0.1"}});
    ASSERT_TRUE(child.ok());
    abandoned = (*child)->pid();
  }
  // A zombie of ours would stay on for good.
  EXPECT_TRUE(endsWithin(abandoned, false)) << "state " << stateOf(abandoned).value_or('-');
}

// A detached program is never our child, so it cannot become our zombie, and its session is not ours.
TEST(Process, DetachedProgramsAreAdoptedInASessionApart) {
  testing::TempDir t("tvx-proc");
  auto pid = process::startDetached({.argv = {"sh", "-c", "ps -o sid=,ppid= -p $$; echo to-null >&2"},
                                     .out = process::Output::File,
                                     .outFile = t / "out"});
  ASSERT_TRUE(pid.ok()) << pid.error().text();
  // Its end can only be polled, and a zombie counts because whoever adopted it may reap it late.
  // The output file is complete only after this.
  ASSERT_TRUE(endsWithin(*pid, true));
  std::istringstream ids(*files::read(t / "out"));
  pid_t sid = 0, parent = 0;
  ids >> sid >> parent;
  EXPECT_NE(sid, ::getsid(0)) << "a session apart from ours";
  EXPECT_NE(parent, ::getpid());
}

// The child gets the three standard streams only, and default handling of every signal.
TEST(Process, ChildrenInheritNothingElse) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // no close-on-exec, as a careless library would leave it
  // The shell looks at its own descriptors. grep reads its own status, but an ignored signal stays
  // ignored across exec, so its mask shows what the shell was given.
  const std::string script = "test -e /proc/self/fd/" + std::to_string(fds[1]) +
                             " && echo open || echo closed; grep SigIgn /proc/self/status";
  struct sigaction ignore{}, before{};
  ignore.sa_handler = SIG_IGN;
  // Ignoring is the case to test: exec resets handlers to the default but keeps ignored signals
  // ignored.
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &before), 0);
  auto r = process::run({.argv = {"sh", "-c", script}}, 30s);
  ::sigaction(SIGUSR2, &before, nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(r.ok());
  std::istringstream out(r->out);
  std::string open, label, mask;
  out >> open >> label >> mask;
  EXPECT_EQ(open, "closed");
  // The mask is hexadecimal, with signal n at bit n - 1: SIGPIPE is 13, so its bit is 1 << 12, or
  // 0x1000.
  const unsigned long long ignored = std::stoull(mask, nullptr, 16);
  for (int sig : {SIGUSR2, SIGPIPE}) EXPECT_EQ(ignored & (1ull << (sig - 1)), 0u) << sigabbrev_np(sig) << " still ignored";
}

}  // namespace tvx
