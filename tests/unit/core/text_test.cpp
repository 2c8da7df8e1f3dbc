/*
 * Checks the helpers that turn values into text for logs, pages and scripts, and those that trim,
 * split and change the case of text. Most tests are tables of input and expected output. The
 * non-ASCII rows are written as bytes or in UTF-8, because the helpers differ in what they do with
 * bytes that are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include "core/duration.h"
#include "core/text.h"

using namespace std::chrono_literals;

namespace tvx {

// Zero units in front are dropped but later ones stay: 3720s is 1h2m0s. Below one second the unit
// changes to ms, µs or ns, and a fraction loses its trailing zeros.
TEST(DurationText, FormsOfTheLogLines) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {2300ms, "2.3s"},   {65s, "1m5s"},          {3720s, "1h2m0s"},   {4800ms, "4.8s"},
      {350ms, "350ms"},   {0ns, "0s"},            {1500us, "1.5ms"},   {12us, "12\xc2\xb5s"},
      {999ns, "999ns"},   {1s, "1s"},             {-1500ms, "-1.5s"},  {90min, "1h30m0s"},
      {1s + 1ns, "1.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationText(c.d), c.want) << c.want;
}

TEST(Quoted, EscapesLikeTheLogFormat) {
  EXPECT_EQ(quoted("studio-pc"), "\"studio-pc\"");
  EXPECT_EQ(quoted("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(quoted(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  // Valid UTF-8 stays readable, while a stray byte such as 0xff is written as an escape.
  EXPECT_EQ(quoted("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(quoted("\xff"), "\"\\xff\"");
}

TEST(HtmlEscape, AllFiveCharacters) {
  EXPECT_EQ(htmlEscape("<a href=\"x\">Tom & 'Jerry'</a>"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  EXPECT_EQ(htmlEscape("plain"), "plain");
}

TEST(JsString, QuotesAndEscapes) {
  // The opening angle bracket is escaped so that the string can't form a tag inside a script
  // block; the closing one may stay.
  EXPECT_EQ(jsString("it's a\\b\n<script>"), "'it\\'s a\\\\b\\n\\x3cscript>'");
  EXPECT_EQ(jsString(""), "''");
}

// Bytes that end a line in a script, end a C string, or change inside an attribute.
TEST(Escaping, LineEndsAndNulNeverStandRaw) {
  struct Case {
    std::string in, html, js;
  };
  // U+2028 and U+2029 end a line in some script contexts. The last row shares their first two
  // bytes, once in another character and once cut off, and must pass through unchanged.
  const Case cases[] = {
      {std::string("a\0b", 3), "a\xef\xbf\xbd" "b", "'a\\x00b'"},
      {"a\rb", "a&#13;b", "'a\\rb'"},
      {"a\xe2\x80\xa8" "b", "a&#8232;b", "'a\\u2028b'"},
      {"a\xe2\x80\xa9" "b", "a&#8233;b", "'a\\u2029b'"},
      {"\xe2\x80\xaa\xe2\x80", "\xe2\x80\xaa\xe2\x80", "'\xe2\x80\xaa\xe2\x80'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(htmlEscape(c.in), c.html) << quoted(c.in);
    EXPECT_EQ(jsString(c.in), c.js) << quoted(c.in);
  }
}

// Mapping can change the length: ß becomes SS in upper case, and İ becomes i with a combining dot
// in lower case. Characters without case stay as they are.
TEST(CaseMapping, PcNamesInAnyScript) {
  struct Case {
    const char* in;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"Studio-PC", "studio-pc", "STUDIO-PC"},
      {"üñí-ÇÅ", "üñí-çå", "ÜÑÍ-ÇÅ"},
      {"Straße", "straße", "STRASSE"},
      {"ΣΟΦΙΑ-pc", "σοφια-pc", "ΣΟΦΙΑ-PC"},
      {"Иван", "иван", "ИВАН"},
      {"日本-pc", "日本-pc", "日本-PC"},
      {"İstanbul", "i̇stanbul", "İSTANBUL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLower(c.in), c.lower) << c.in;
    EXPECT_EQ(toUpper(c.in), c.upper) << c.in;
  }
  // The invalid byte becomes U+FFFD and the letters around it are still mapped.
  EXPECT_EQ(toUpper("a\xff" "b"), "A\xef\xbf\xbd" "B");
}

TEST(FillText, PlaceholdersInOrder) {
  EXPECT_EQ(fillText("%s is working on %s: about %d minutes", {"Anna", "PC1", "5"}),
            "Anna is working on PC1: about 5 minutes");
  EXPECT_EQ(fillText("100%% of %s", {"x"}), "100% of x");
  // A placeholder with no value left gets a visible marker instead of failing.
  EXPECT_EQ(fillText("%s and %s", {"one"}), "one and %!s(MISSING)");
}

TEST(TextHelpers, TrimCaseAndLines) {
  EXPECT_EQ(trimSpace("  Studio-PC \n"), "Studio-PC");
  // The second argument is a set of characters to strip from both ends, in whatever order they
  // occur.
  EXPECT_EQ(trimChars("(\"it\",", "\"(),"), "it");
  EXPECT_EQ(toLower("Studio-PC"), "studio-pc");
  EXPECT_EQ(toUpper("studio-pc"), "STUDIO-PC");
  EXPECT_TRUE(equalFold("Text_Size", "text_size"));
  EXPECT_EQ(splitLines("a\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
}

}  // namespace tvx
