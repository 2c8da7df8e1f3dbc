/*
 * Checks how an account is encoded, saved, loaded and forgotten, how node state is detected and
 * how e-mail addresses are normalised. The account lives as account.json in a store folder: save
 * writes it, Load gives back the account together with an error, and Forget rewrites it without
 * its session and names. Being signed out is an error with its own identity, ErrSignedOut, and the
 * account returned beside it can still carry an address and a device. Tests that touch the disk
 * work in a TempDir of their own.
 */
#include "linkauth/account.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/files.h"
#include "support/temp_dir.h"

namespace tvx::linkauth {
namespace {

using testing::entriesOf;
using testing::modeOf;
using testing::readOr;
using testing::TempDir;

TEST(AccountFile, KeysInOrderCompactAndEmptyNameStudioLeftOut) {
  Account full{"anna@studio.test", "s1", "d1", "Anna Rossi", "Studio Demo"};
  EXPECT_EQ(encodeAccount(full),
            R"({"email":"anna@studio.test","session":"s1","device":"d1","name":"Anna Rossi","studio":"Studio Demo"})");
  // An empty session is still written, unlike an empty name or studio, so a signed-out file keeps
  // its session key.
  Account bare{"anna@studio.test", "", "d1", "", ""};
  EXPECT_EQ(encodeAccount(bare), R"({"email":"anna@studio.test","session":"","device":"d1"})");
}

TEST(AccountFile, SaveMakesPrivateFolderAndFileThroughRename) {
  TempDir t;
  // Neither "support" nor "account" exists yet, so save has to make both levels.
  std::string store = t / "support/account";
  Account a{"anna@studio.test", "s1", "d1", "Anna", ""};
  ASSERT_TRUE(save(store, a).ok());
  EXPECT_EQ(modeOf(t / "support"), 0700u) << "parents made on the way are private too";
  EXPECT_EQ(modeOf(store), 0700u);
  EXPECT_EQ(modeOf(store + "/account.json"), 0600u);
  EXPECT_EQ(entriesOf(store), std::vector<std::string>{"account.json"});
  EXPECT_EQ(readOr(store + "/account.json"), encodeAccount(a));

  // Replacing an existing file that someone opened up still leaves it private.
  ::chmod((store + "/account.json").c_str(), 0644);
  // The new session lets the content check below tell a real replacement from the old file with
  // its mode put right.
  a.session = "s2";
  ASSERT_TRUE(save(store, a).ok());
  EXPECT_EQ(modeOf(store + "/account.json"), 0600u);
  EXPECT_EQ(readOr(store + "/account.json"), encodeAccount(a));
}

TEST(AccountFile, SaveErrorsAreReportedAndKeepTheOldFile) {
  TempDir t;
  ASSERT_TRUE(files::write(t / "plain", "x").ok());
  EXPECT_FALSE(save(t / "plain/account", Account{"a@b", "s", "d"}).ok()) << "a file stands where the folder goes";

  std::string store = t / "account";
  ASSERT_TRUE(save(store, Account{"a@b", "s", "d"}).ok());
  std::string before = readOr(store + "/account.json");
  // A limit on file sizes makes the write fail before the rename.
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that save can report.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Just the soft limit is lowered, so the old value can be set again without privileges. Ten
  // bytes are fewer than the encoded account needs.
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit and the handler are back, because both apply to
  // the whole process and would also affect what the test framework writes.
  Status st = save(store, Account{"a@b", "other", "d"});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(readOr(store + "/account.json"), before);
  EXPECT_EQ(entriesOf(store), std::vector<std::string>{"account.json"}) << "no temporary file is left";
}

// One row of the Load table. The wanted account is compared for signed-out rows too, so a row also
// fixes what survives without a session.
struct LoadCase {
  const char* name;
  const char* file;  // nullptr: no file
  Account want;
  bool signedIn;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadTable : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTable, Reads) {
  const LoadCase& c = GetParam();
  TempDir t;
  // With nullptr not even the folder exists, while "" makes a file of no bytes; both must read as
  // signed out.
  if (c.file) {
    ASSERT_TRUE(files::makeDirs(t / "account").ok());
    ASSERT_TRUE(files::write(t / "account/account.json", c.file).ok());
  }
  AccountResult r = Load(t / "account");
  EXPECT_EQ(r.account, c.want);
  EXPECT_EQ(r.err.ok(), c.signedIn);
  if (!c.signedIn) {
    ASSERT_FALSE(r.err.ok());
    EXPECT_TRUE(isError(r.err.error(), ErrSignedOut));
    EXPECT_EQ(r.err.error().text(), "signed out");
  }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores. A non-empty session decides whether a row is signed in: the last row has no
// device and still counts. A value of the wrong type empties the whole account, even where the
// other fields are good.
INSTANTIATE_TEST_SUITE_P(
    Account, LoadTable,
    ::testing::Values(
        LoadCase{"Missing", nullptr, {}, false},
        LoadCase{"Empty", "", {}, false},
        LoadCase{"Truncated", R"({"email":"a@b","session":"s1","dev)", {}, false},
        LoadCase{"NotAnObject", R"(["a@b","s1"])", {}, false},
        LoadCase{"SessionOfWrongType", R"({"email":"a@b","session":7,"device":"d1"})", {}, false},
        LoadCase{"NameOfWrongType", R"({"email":"a@b","session":"s1","device":"d1","name":[]})", {}, false},
        LoadCase{"NoSessionKeepsEmailAndDevice", R"({"email":"a@b","session":"","device":"d1"})",
                 {"a@b", "", "d1", "", ""}, false},
        LoadCase{"SessionMissing", R"({"email":"a@b","device":"d1"})", {"a@b", "", "d1", "", ""}, false},
        LoadCase{"SignedIn", R"({"email":"a@b","session":"s1","device":"d1","name":"N","studio":"S"})",
                 {"a@b", "s1", "d1", "N", "S"}, true},
        LoadCase{"KeysOfOtherCaseNullsAndExtras",
                 R"({"Email":"a@b","SESSION":"s1","device":null,"extra":{"x":1}})", {"a@b", "s1", "", "", ""}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountFile, PartlyDecodableFileStillGivesItsDevice) {
  // Load gives an empty account for such a file, but decodeAccount keeps the fields it could read
  // and reports through "whole" that some were not. This lets a later sign-in still find the
  // device.
  DecodedAccount d = decodeAccount(R"({"email":"a@b","session":7,"device":"d1"})");
  EXPECT_FALSE(d.whole);
  EXPECT_EQ(d.account.device, "d1");
  EXPECT_EQ(decodeAccount(R"({"device":"d1","session":"s)").account.device, "") << "broken JSON gives nothing";
}

TEST(Forget, KeepsEmailAndDeviceAndDeletesNodeState) {
  TempDir t;
  std::string store = t / "account", node = t / "net-person";
  ASSERT_TRUE(save(store, Account{"a@b", "s1", "d1", "Anna", "Studio"}).ok());
  // The subfolder makes sure that the node folder is deleted with all its contents.
  ASSERT_TRUE(files::makeDirs(node + "/sub").ok());
  ASSERT_TRUE(files::write(node + "/node.state", "id").ok());

  Forget(store, node);
  EXPECT_EQ(readOr(store + "/account.json"), R"({"email":"a@b","session":"","device":"d1"})");
  EXPECT_FALSE(files::exists(node));
  // The rewritten file reads as signed out but still hands over the device, ready for the next
  // sign-in.
  AccountResult r = Load(store);
  EXPECT_TRUE(isError(r.err.maybeError(), ErrSignedOut));
  EXPECT_EQ(r.account.device, "d1");
}

TEST(Forget, WithoutSignedInAccountLeavesTheFileAndStillDeletesNodeState) {
  TempDir t;
  std::string store = t / "account", node = t / "net-person";
  ASSERT_TRUE(files::makeDirs(node).ok());
  Forget(store, node);
  EXPECT_FALSE(files::exists(node));
  EXPECT_FALSE(files::exists(store)) << "no account file is made from nothing";

  // The closing brace is missing, so no signed-in account can be read from it. Forget must then
  // leave the bytes as they are rather than write an emptied account over them.
  const char* broken = R"({"email":"a@b","session":"s1")";
  ASSERT_TRUE(files::makeDirs(store).ok());
  ASSERT_TRUE(files::write(store + "/account.json", broken).ok());
  Forget(store, "");
  EXPECT_EQ(readOr(store + "/account.json"), broken);
}

TEST(Joined, LooksForTheNodeStateFile) {
  TempDir t;
  EXPECT_FALSE(Joined(""));
  EXPECT_FALSE(Joined(t / "missing"));
  EXPECT_FALSE(Joined(t.path)) << "folder without the state file";
  ASSERT_TRUE(files::write(t / "node.state", "id").ok());
  EXPECT_TRUE(Joined(t.path));
  // Here the state file's path would run through a plain file, which must give false like a
  // missing folder.
  ASSERT_TRUE(files::write(t / "plain", "x").ok());
  EXPECT_FALSE(Joined(t / "plain")) << "a file is no folder";
}

TEST(NormalEmail, TrimsAndLowerCases) {
  // Some literals are split after a hex escape because the escape takes every hex digit that
  // follows: the "B" after \xFF and the "a" after \xA0 would otherwise become part of it.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  Anna.Rossi@Studio.IT \t\n", "anna.rossi@studio.it"},
      {"\xC2\xA0" "anna@studio.test\xE2\x80\x83", "anna@studio.test"},  // no-break and em spaces
      {"ZO\xC3\x8B@Studio.test", "zo\xC3\xAB@studio.test"},              // Ë
      {"a\xFF" "B@x", "a\xFF" "b@x"},                                   // a stray byte stays
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalEmail(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tvx::linkauth
