/*
 * Drives the adapter that turns a typed C++ function into one taking a JSON text and a reply, and
 * checks decoding, refusals, results and registration. Most tests go through call, which adapts a
 * function under the name fn, runs it once and returns the Settled that recorder filled. Its text
 * holds the encoded result or the error's words, so the two counts are what tells success from
 * refusal.
 */
#include "app/bind.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvx::app {
namespace {

using json::Json;

// A record of the tests' own; fromJson and toJson below give it its JSON form.
struct Panel {
  std::string user;
  bool remember = false;
};

// Only a value that is no object or has no readable user refuses the record; the outcome of
// reading remember is ignored, which makes that field optional.
bool fromJson(const Json& j, Panel& p) {
  if (!j.is_object() || !json::read(j, "user", p.user)) return false;
  json::read(j, "remember", p.remember);
  return true;
}

Json toJson(const Panel& p) { return Json{{"user", p.user}, {"remember", p.remember}}; }

// Counters rather than flags, so that a promise settled twice shows as 2 and does not pass for
// one.
struct Settled {
  int resolves = 0;
  int rejects = 0;
  std::string text;
};

// Both callbacks keep a reference to s, so s must outlive the reply.
platform::Reply recorder(Settled& s) {
  return {[&s](const std::string& j) { ++s.resolves; s.text = j; },
          [&s](const std::string& r) { ++s.rejects; s.text = r; }};
}

// The counts are read as soon as the adapted function returns: a reply has to come within the
// call, as s is gone afterwards.
template <typename F>
Settled call(F fn, const std::string& args) {
  Settled s;
  adaptBound("fn", std::move(fn))(args, recorder(s));
  EXPECT_EQ(s.resolves + s.rejects, 1) << "every call settles its promise exactly once";
  return s;
}

// The five places are string, bool, int, int64 and double, and a refused row has just one that
// does not fit. Numbers go by value, not spelling: 3.0 and 1e3 are whole, 2.5 is not. 2147483648
// is one too many for the int place but fine in the int64 place, whose own limit is
// 9223372036854775807.
TEST(BindArguments, EachTypeAcceptsOnlyItsOwnJsonKind) {
  struct Case {
    const char* args;
    bool accepted;
  } cases[] = {
      // string
      {R"(["x", true, 1, 1, 1])", true},
      {R"(["", false, -1, -1, 0.5])", true},
      {R"([5, true, 1, 1, 1])", false},
      {R"([null, true, 1, 1, 1])", false},
      {R"([["x"], true, 1, 1, 1])", false},
      // bool
      {R"(["x", 1, 1, 1, 1])", false},
      {R"(["x", "true", 1, 1, 1])", false},
      {R"(["x", null, 1, 1, 1])", false},
      // int
      {R"(["x", true, 2.5, 1, 1])", false},
      {R"(["x", true, "3", 1, 1])", false},
      {R"(["x", true, 3.0, 1, 1])", true},
      {R"(["x", true, 1e3, 1, 1])", true},
      {R"(["x", true, 2147483647, 1, 1])", true},
      {R"(["x", true, 2147483648, 1, 1])", false},
      {R"(["x", true, -2147483649, 1, 1])", false},
      {R"(["x", true, true, 1, 1])", false},
      // int64
      {R"(["x", true, 1, 2147483648, 1])", true},
      {R"(["x", true, 1, 9223372036854775807, 1])", true},
      {R"(["x", true, 1, 9223372036854775808, 1])", false},
      {R"(["x", true, 1, 0.1, 1])", false},
      // double
      {R"(["x", true, 1, 1, "1"])", false},
      {R"(["x", true, 1, 1, null])", false},
      {R"(["x", true, 1, 1, -7])", true},
  };
  for (const auto& c : cases) {
    int runs = 0;
    auto s = call([&](std::string, bool, int, std::int64_t, double) { ++runs; }, c.args);
    EXPECT_EQ(s.resolves == 1, c.accepted) << c.args << " -> " << s.text;
    EXPECT_EQ(runs, c.accepted ? 1 : 0) << c.args << ": a refused call must not run";
  }
}

TEST(BindArguments, DecodedValuesReachTheFunction) {
  std::string gotS;
  bool gotB = false;
  int gotI = 0;
  std::int64_t gotL = 0;
  double gotD = 0;
  Json gotJ;
  // 5000000000 does not fit 32 bits, so a detour through int would show in gotL.
  auto s = call(
      [&](const std::string& a, bool b, int i, std::int64_t l, double d, const Json& j) {
        gotS = a, gotB = b, gotI = i, gotL = l, gotD = d, gotJ = j;
      },
      R"(["caf\u00e9 \"q\"", true, -42, 5000000000, 0.25, {"k": [1, null]}])");
  ASSERT_EQ(s.resolves, 1) << s.text;
  // A function that returns nothing still resolves, with the JSON text null.
  EXPECT_EQ(s.text, "null");
  EXPECT_EQ(gotS, "caf\xc3\xa9 \"q\"");
  EXPECT_TRUE(gotB);
  EXPECT_EQ(gotI, -42);
  EXPECT_EQ(gotL, 5000000000LL);
  EXPECT_DOUBLE_EQ(gotD, 0.25);
  EXPECT_EQ(gotJ, Json::parse(R"({"k": [1, null]})"));
}

// The noun follows the number the function takes, not the number it got: "0 arguments, got 1" but
// "1 argument, got 0".
TEST(BindArguments, WrongCountOrNoArrayIsRefusedWithAClearText) {
  int runs = 0;
  auto none = [&] { ++runs; };
  auto one = [&](const std::string&) { ++runs; };

  auto s = call(none, "[1]");
  EXPECT_EQ(s.text, "fn: takes 0 arguments, got 1");
  s = call(one, "[]");
  EXPECT_EQ(s.text, "fn: takes 1 argument, got 0");
  s = call(one, R"(["a", "b"])");
  EXPECT_EQ(s.text, "fn: takes 1 argument, got 2");
  // Empty text, other kinds of JSON and an array cut short end in one and the same rejection; no
  // parse error reaches the caller.
  for (const char* bad : {"", "{}", "\"a\"", "[1,", "null"}) {
    s = call(one, bad);
    EXPECT_EQ(s.rejects, 1) << bad;
    EXPECT_EQ(s.text, "fn: the arguments are not a JSON array") << bad;
  }
  EXPECT_EQ(runs, 0);
}

// Places count from 1 and the first misfit ends the check: in the first call both 1 and "x" are
// wrong, yet only argument 2 is named.
TEST(BindArguments, RefusalNamesTheFirstArgumentThatDoesNotFit) {
  auto s = call([](std::string, bool, int) {}, R"(["a", 1, "x"])");
  EXPECT_EQ(s.text, "fn: argument 2 must be a boolean");
  s = call([](std::string, int) {}, R"(["a", 1.5])");
  EXPECT_EQ(s.text, "fn: argument 2 must be a whole number");
  s = call([](std::string) {}, "[false]");
  EXPECT_EQ(s.text, "fn: argument 1 must be a string");
}

TEST(BindArguments, RecordsDecodeThroughTheirOwnReader) {
  Panel got;
  auto s = call([&](Panel p) { got = p; }, R"([{"user": "anna", "remember": true}])");
  ASSERT_EQ(s.resolves, 1) << s.text;
  EXPECT_EQ(got.user, "anna");
  EXPECT_TRUE(got.remember);

  int runs = 0;
  // A record without its user, a string in place of a record, and null.
  for (const char* bad : {R"([{"remember": true}])", R"(["anna"])", "[null]"}) {
    s = call([&](const Panel&) { ++runs; }, bad);
    EXPECT_EQ(s.rejects, 1) << bad;
  }
  EXPECT_EQ(runs, 0);
}

TEST(BindResults, EncodeAsTheirJsonKind) {
  EXPECT_EQ(call([] {}, "[]").text, "null");
  // Text that looks like a number stays a quoted string.
  EXPECT_EQ(call([] { return std::string("26.016"); }, "[]").text, "\"26.016\"");
  EXPECT_EQ(call([] { return std::string(); }, "[]").text, "\"\"");
  // The quote and the line break are escaped, the slash of the closing tag is not.
  EXPECT_EQ(call([] { return std::string("a\"b\n</script>"); }, "[]").text, R"("a\"b\n</script>")");
  EXPECT_EQ(call([] { return true; }, "[]").text, "true");
  EXPECT_EQ(call([] { return 3; }, "[]").text, "3");
  EXPECT_EQ(call([] { return std::int64_t{-5000000000}; }, "[]").text, "-5000000000");
  EXPECT_EQ(call([] { return 0.5; }, "[]").text, "0.5");
  EXPECT_EQ(call([] { return std::map<std::string, std::string>{{"ask", "size"}, {"b", ""}}; }, "[]").text,
            R"({"ask":"size","b":""})");
  EXPECT_EQ(call([] { return std::map<std::string, std::string>{}; }, "[]").text, "{}");
  EXPECT_EQ(call([] { return Panel{"bo", true}; }, "[]").text, R"({"user":"bo","remember":true})");
  EXPECT_EQ(call([] { return Json::array({1, "x"}); }, "[]").text, R"([1,"x"])");
}

TEST(BindResults, ErrorsRejectWithTheErrorsOwnText) {
  auto s = call([]() -> Status { return Error("wrong password"); }, "[]");
  EXPECT_EQ(s.rejects, 1);
  EXPECT_EQ(s.text, "wrong password");
  s = call([]() -> Status { return okStatus(); }, "[]");
  EXPECT_EQ(s.resolves, 1);
  EXPECT_EQ(s.text, "null");

  // wrap puts its context and a colon before the inner text, and the rejection carries both.
  s = call([]() -> Result<std::string> { return Error::wrap("sign in", Error("offline")); }, "[]");
  EXPECT_EQ(s.rejects, 1);
  EXPECT_EQ(s.text, "sign in: offline");
  s = call([]() -> Result<Panel> { return Panel{"x", false}; }, "[]");
  EXPECT_EQ(s.resolves, 1);
  EXPECT_EQ(s.text, R"({"user":"x","remember":false})");
}

// The bound name goes before the exception's text, whereas a returned Error rejects with its own
// text alone.
TEST(BindResults, AnExceptionBecomesARejection) {
  auto s = call([]() -> std::string { throw std::runtime_error("disk full"); }, "[]");
  EXPECT_EQ(s.rejects, 1);
  EXPECT_EQ(s.text, "fn: disk full");
}

std::string versionFn() { return "26.016"; }

// Keeps the bindings in a map, where a test can call them as a page would. The other methods do
// nothing or answer 0, except that dispatch runs its function at once and snapshot answers at once
// with an empty text.
class FakeWindow : public platform::Window {
 public:
  std::map<std::string, platform::RawBinding> bound;
  void setTitle(const std::string&) override {}
  void setSize(int, int) override {}
  void bind(const std::string& name, platform::RawBinding fn) override { bound[name] = std::move(fn); }
  int addStartScript(const std::string&) override { return 0; }
  void replaceStartScript(int, const std::string&) override {}
  void setHtml(const std::string&) override {}
  void navigate(const std::string&) override {}
  void runScript(const std::string&) override {}
  unsigned long pageSerial() override { return 0; }
  void dispatch(std::function<void()> fn) override { fn(); }
  void run() override {}
  void close() override {}
  unsigned long nativeHandle() override { return 0; }
  void snapshot(std::function<void(std::string)> done) override { done(""); }
};

TEST(BindFn, RegistersUnderItsNameAndKeepsStateBetweenCalls) {
  FakeWindow w;
  int calls = 0;
  bindFn(w, "tavrixVersion", &versionFn);
  // The lambda counts in its own copy and the outer calls stays 0. Getting 1, 2, 3 below therefore
  // shows that one stored function serves the calls, not a fresh copy for each.
  bindFn(w, "tavrixCount", [calls]() mutable { return ++calls; });
  ASSERT_EQ(w.bound.count("tavrixVersion"), 1u);
  ASSERT_EQ(w.bound.count("tavrixCount"), 1u);

  Settled s;
  w.bound["tavrixVersion"]("[1]", recorder(s));
  EXPECT_EQ(s.text, "tavrixVersion: takes 0 arguments, got 1") << "the page's name is in the refusal";
  s = {};
  w.bound["tavrixVersion"]("[]", recorder(s));
  EXPECT_EQ(s.text, "\"26.016\"");

  for (int i = 1; i <= 3; ++i) {
    s = {};
    w.bound["tavrixCount"]("[]", recorder(s));
    EXPECT_EQ(s.text, std::to_string(i));
  }
}

}  // namespace
}  // namespace tvx::app
