/*
 * Checks how errors keep their identity through wrapping, how Result and Status report success or
 * failure, and how JSON is read into a struct that already holds defaults. The JSON tests go
 * through decode(), which fills a Sample field by field, so a field that is absent or has the
 * wrong type keeps its default.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"

namespace tvx {

const ErrorId ErrTest{"signed out"};
// Has the same text as ErrTest, to show that isError compares identity and not wording.
const ErrorId ErrOther{"signed out"};

TEST(Error, IdentitySurvivesWrapping) {
  Error e = ErrTest;
  EXPECT_EQ(e.text(), "signed out");
  Error wrapped = Error::wrap("network", e);
  EXPECT_EQ(wrapped.text(), "network: signed out");
  EXPECT_TRUE(isError(wrapped, ErrTest));
  EXPECT_FALSE(isError(wrapped, ErrOther)) << "same text, other identity";
  EXPECT_FALSE(isError(Error("signed out"), ErrTest)) << "a text alone is no identity";
}

TEST(Result, HoldsValueOrError) {
  Result<int> a = 5;
  Result<int> b = Error("boom");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 5);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text(), "boom");
  EXPECT_EQ(b.valueOr(7), 7);
  Status s = Error("bad");
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(Status().ok());
}

struct Sample {
  std::string name = "def";
  bool flag = true;
  std::int64_t n = 42;
  std::vector<std::string> list = {"x"};
};

Sample decode(std::string_view text) {
  Sample s;
  auto doc = json::parse(text);
  // A syntax error loses the whole text, even the fields before it.
  if (!doc) return s;
  json::read(*doc, "name", s.name);
  json::read(*doc, "flag", s.flag);
  json::read(*doc, "n", s.n);
  json::read(*doc, "list", s.list);
  return s;
}

TEST(TolerantJson, SyntaxErrorGivesAllDefaults) {
  Sample s = decode("{\"name\": \"a\", \"flag\": fal");
  EXPECT_EQ(s.name, "def");
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.n, 42);
}

TEST(TolerantJson, WrongTypeKeepsOnlyThatDefault) {
  // One number in the list rejects the whole list: the result is the default "x", not "a" alone.
  Sample s = decode(R"({"name": 5, "flag": false, "n": "12", "list": ["a", 1]})");
  EXPECT_EQ(s.name, "def");
  EXPECT_FALSE(s.flag);
  EXPECT_EQ(s.n, 42);
  EXPECT_EQ(s.list, std::vector<std::string>{"x"});
}

TEST(TolerantJson, ExactKeyFirstThenAnyCase) {
  EXPECT_EQ(decode(R"({"NAME": "upper"})").name, "upper");
  EXPECT_EQ(decode(R"({"Name": "first", "name": "exact"})").name, "exact");
  // 1.0e1 is a whole number and reads as 10; 1.5 is not, so 42 stays.
  EXPECT_EQ(decode(R"({"N": 1.0e1})").n, 10);
  EXPECT_EQ(decode(R"({"n": 1.5})").n, 42);
}

TEST(TolerantJson, NotAnObject) {
  EXPECT_EQ(decode("[1,2]").name, "def");
  EXPECT_EQ(decode("").n, 42);
  EXPECT_EQ(decode("null").n, 42);
}

}  // namespace tvx
