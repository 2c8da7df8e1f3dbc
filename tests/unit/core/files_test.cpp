/*
 * Exercises file writing, folder making and fresh opening on a real temporary folder, then the
 * small timing helpers: the bounded queue, the event and the fake clock. The file tests act
 * through the files functions and then look at names, modes and contents on the disk, partly with
 * plain system calls such as lstat, so a success report alone does not pass. One test runs two
 * writers and a reader over a single path; there the writers must be joined before the reader is
 * told to stop.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/sync.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx {

TEST(Files, ReplacingWriteLeavesNoTemporaryAndSetsMode) {
  testing::TempDir t("tvx-files");
  // A folder the write below makes itself, so its mode is the one asked for.
  std::filesystem::path dir = t / "made";
  ASSERT_TRUE(files::makeDirs(dir.string(), 0700).ok());
  std::string path = (dir / "a.json").string();
  ASSERT_TRUE(files::write(path, "old", 0644).ok());
  // No mode is given here, and the file must end at 0600 although the first write asked for 0644:
  // the replacement does not inherit the old mode.
  ASSERT_TRUE(files::write(path, "new").ok());
  EXPECT_EQ(*files::read(path), "new");
  EXPECT_EQ(testing::entriesOf(dir.string()), std::vector<std::string>{"a.json"});
  EXPECT_EQ(testing::modeOf(path), 0600u);
  EXPECT_EQ(testing::modeOf(dir.string()), 0700u);
  // A write does not make missing parent folders; it fails instead.
  EXPECT_FALSE(files::write((dir / "missing" / "x").string(), "x").ok());
  EXPECT_FALSE(files::read((dir / "none").string()).ok());
}

TEST(Files, MakeDirsGivesTheModeToTheParentsItMakesOnly) {
  testing::TempDir t("tvx-files");
  std::filesystem::path kept = t / "kept";
  ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0);
  std::filesystem::path leaf = kept / "a" / "b" / "Tavrix";
  // The slash at the end must not count as one more, nameless folder; Tavrix is still the last one
  // made and gets 0700.
  ASSERT_TRUE(files::makeDirs(leaf.string() + "/", 0700).ok());
  auto mode = [](const std::filesystem::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(kept / "a"), 0700u);
  EXPECT_EQ(mode(kept / "a" / "b"), 0700u);
  EXPECT_EQ(mode(leaf), 0700u);
  EXPECT_EQ(mode(kept), 0755u) << "a folder that was there keeps its mode";
  ASSERT_TRUE(files::makeDirs(leaf.string(), 0700).ok()) << "making it again is no error";
  ASSERT_TRUE(files::write((kept / "file").string(), "x").ok());
  // A plain file in the middle of the path cannot serve as a folder, so this has to come back as
  // an error.
  EXPECT_FALSE(files::makeDirs((kept / "file" / "sub").string(), 0700).ok());
}

// Someone who can write into the folder plants links where the app writes.
TEST(Files, PlantedLinksAreNeverWrittenThrough) {
  testing::TempDir t("tvx-files");
  const std::string victim = t / "victim", path = t / "account.json";
  ASSERT_TRUE(files::write(victim, "precious").ok());
  // The temporary names of earlier versions, and the file itself.
  for (const char* name : {"account.json.new", "account.json.tmp", "account.json"}) {
    ASSERT_EQ(::symlink(victim.c_str(), (t / name).c_str()), 0) << name;
  }
  ASSERT_TRUE(files::write(path, "mine").ok());
  EXPECT_EQ(*files::read(victim), "precious");
  EXPECT_EQ(*files::read(path), "mine");
  struct stat st{};
  // lstat looks at the name itself. stat would follow a link to the victim, also a regular file,
  // and the check below would pass either way.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced, not followed";
}

TEST(Files, AFreshFileReplacesWhatWasPlantedInItsPlace) {
  struct Case {
    const char* planted;
    // Answers 0 on success, like the system calls most cases wrap.
    std::function<int(const std::string& victim, const std::string& path)> plant;
  };
  const Case cases[] = {
      {"soft link", [](const std::string& v, const std::string& p) { return ::symlink(v.c_str(), p.c_str()); }},
      {"dangling link", [](const std::string& v, const std::string& p) { return ::symlink((v + "-none").c_str(), p.c_str()); }},
      {"hard link", [](const std::string& v, const std::string& p) { return ::link(v.c_str(), p.c_str()); }},
      {"pipe", [](const std::string&, const std::string& p) { return ::mkfifo(p.c_str(), 0600); }},
      {"old log", [](const std::string&, const std::string& p) { return files::write(p, "old lines\n", 0644).ok() ? 0 : -1; }},
  };
  for (const Case& c : cases) {
    testing::TempDir t("tvx-fresh");
    const std::string victim = t / "victim", path = t / "app.log";
    ASSERT_TRUE(files::write(victim, "precious").ok());
    ASSERT_EQ(c.plant(victim, path), 0) << c.planted;
    // Opening the planted pipe itself for writing would wait for a reader, so this returns
    // promptly only if the name is replaced first.
    auto fd = files::openFresh(path, 0600);
    ASSERT_TRUE(fd.ok()) << c.planted << ": " << fd.error().text();
    ASSERT_EQ(::write(*fd, "mine", 4), 4) << c.planted;
    ::close(*fd);
    EXPECT_EQ(*files::read(victim), "precious") << c.planted;
    // For the dangling link, creating the file through the link would make this target appear.
    EXPECT_FALSE(files::exists(victim + "-none")) << c.planted;
    EXPECT_EQ(*files::read(path), "mine") << c.planted;
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.planted;
    // For the hard link, a count of 1 shows that path is a new file and no longer a second name of
    // the victim.
    EXPECT_EQ(st.st_nlink, 1u) << c.planted;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.planted;
  }
}

TEST(Files, AFreshFileWhereAFolderStandsIsAnError) {
  testing::TempDir t("tvx-fresh");
  ASSERT_TRUE(files::makeDirs(t / "app.log").ok());
  EXPECT_FALSE(files::openFresh(t / "app.log").ok());
}

TEST(Files, TwoWritersAtOnceEachReplaceTheFileWhole) {
  testing::TempDir t("tvx-files");
  const std::string path = t / "account.json";
  // The lengths differ so that a mix shows: 20 b's followed by 2980 a's equals neither text.
  const std::string a(3000, 'a'), b(20, 'b');
  // The file exists before the threads start, so a failed read in the reader counts as torn.
  ASSERT_TRUE(files::write(path, a).ok());
  std::atomic<int> failed = 0, torn = 0;
  std::atomic<bool> done = false;
  {
    std::vector<std::jthread> writers;
    for (const std::string* text : {&a, &b}) {
      // text is captured by value because the loop variable is gone while the thread still runs.
      writers.emplace_back([&, text] {
        for (int i = 0; i < 300; i++) {
          if (!files::write(path, *text).ok()) failed++;
        }
      });
    }
    std::jthread reader([&] {
      while (!done) {
        auto got = files::read(path);
        if (!got || (*got != a && *got != b)) torn++;
      }
    });
    // Clearing joins both writers, so the reader keeps checking through all 600 writes. Setting
    // done first would end it early; not setting it would make the reader's join wait forever.
    writers.clear();
    done = true;
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(testing::entriesOf(t.path), std::vector<std::string>{"account.json"});
}

TEST(Queue, RoomForNAndTimedTake) {
  Queue<int> q(1);
  EXPECT_TRUE(q.tryPut(1));
  EXPECT_FALSE(q.tryPut(2)) << "full queue refuses without waiting";
  // The refused 2 was not stored: the 1 comes out, and the next take runs into its time limit.
  EXPECT_EQ(q.take(10ms), 1);
  EXPECT_FALSE(q.take(10ms).has_value());
  std::jthread t([&] {
    std::this_thread::sleep_for(20ms);
    q.tryPut(9);
  });
  EXPECT_EQ(q.take(), 9);
}

TEST(Event, SetOnceWakesAllWaiters) {
  Event e;
  EXPECT_FALSE(e.wait(5ms));
  std::jthread t([&] { e.set(); });
  // The set may come before or during this wait, and both must give true; the 5 s are only an
  // upper limit.
  EXPECT_TRUE(e.wait(5s));
  e.set();
  EXPECT_TRUE(e.isSet());
}

TEST(FakeTime, SleeperMovesTheClock) {
  FakeTime ft;
  auto clock = ft.clock();
  auto t0 = clock();
  ft.sleeper()(3s);
  EXPECT_EQ(clock() - t0, 3s);
  EXPECT_EQ(ft.slept(), 3s);
}

}  // namespace tvx
