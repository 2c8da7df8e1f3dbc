/*
 * Builds choice pages from small machine lists and checks the returned HTML as text. The tests cut
 * out start tags with the helpers from markup.h, then compare attributes, visible text and the
 * order of the parts. Clicks are not matched as text alone: clickCalls runs an element's onclick
 * code in a script engine with recording functions and returns the calls as JSON, which call()
 * builds for the expected side. The third argument of ChoicePage is the PC that the back button
 * returns to, the fourth the selected one.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/text.h"
#include "linkui/choice_page.h"
#include "texts/language_state.h"
#include "markup.h"
#include "page_texts.h"
#include "script_env.h"

namespace tvx::linkui {
using namespace testing;

namespace {

// Unlike SignInPage, which takes the raw image bytes, ChoicePage gets the finished data URL and
// must put it into the img tag unchanged.
const char* const logo = "data:image/png;base64,TWFu";

// The PC buttons of the page, in order.
std::vector<std::string> pcButtons(const std::string& html) {
  std::vector<std::string> out;
  for (const auto& tag : startTags(html, "button")) {
    // The closing quote is left out of the pattern on purpose, so the selected row with class "pc
    // sel" is counted along with the plain "pc" rows.
    if (tag.find("class=\"pc") != std::string::npos) out.push_back(tag);
  }
  return out;
}

// What a click on the element would call: runs its handler against recording stubs.
nlohmann::json clickCalls(const std::string& tag) {
  // A new engine for each click, so the calls of an earlier click can't leak into this result.
  // alert is recorded too, which makes script code smuggled in through a name show up as an extra
  // call.
  ScriptEnv js;
  EXPECT_EQ(js.run("var calls = [];"
                   "function rec(n) { return function () { calls.push([n].concat(Array.prototype.slice.call(arguments))); }; }"
                   "var tavrixChoosePC = rec('tavrixChoosePC'), tavrixSelectPC = rec('tavrixSelectPC'), alert = rec('alert');"),
            "");
  // A browser undoes the HTML escaping before it reads the handler as script, so the same has to
  // happen here. A tag without onclick gives an empty handler and thus an empty list of calls.
  std::string handler = decodeHtml(attribute(tag, "onclick"));
  EXPECT_EQ(js.run(handler), "") << handler;
  return js.value("calls");
}

// array() is needed for the outer level: from plain braces the JSON library would take a single
// pair of strings as an object. The result is [["tavrixSelectPC","pc-a"]], one call with one
// argument, so extra calls or arguments break the comparison.
nlohmann::json call(const std::string& function, const std::string& name) { return nlohmann::json::array({{function, name}}); }

}  // namespace

TEST(ChoicePage, EmptyListAsksThenSaysNoPCWithADisabledNext) {
  std::string html = ChoicePage(logo, {}, "", "", english(), "");
  auto which = html.find(">Which computer?</div>");
  auto none = html.find(">No computer of the studio is reachable right now. This page comes back by itself.</div>");
  std::string next = tagWithId(html, "next");
  ASSERT_NE(which, std::string::npos);
  ASSERT_NE(none, std::string::npos);
  ASSERT_NE(next, "");
  EXPECT_LT(which, none);
  EXPECT_LT(none, html.find(next));
  // Both flags start as the opposite of what is expected, so the checks can pass only if
  // attribute() has set them.
  bool disabled = false, clickable = true;
  attribute(next, "disabled", &disabled);
  attribute(next, "onclick", &clickable);
  EXPECT_TRUE(disabled);
  EXPECT_FALSE(clickable);
  EXPECT_EQ(textOfId(html, "next"), "Next");
  EXPECT_EQ(tagWithId(html, "back"), "");
  EXPECT_TRUE(pcButtons(html).empty());
}

TEST(ChoicePage, SelectedPCIsChosenOnClickTheOthersAreSelected) {
  // The selected pc-b is offline, yet its row and the next button must still choose it.
  std::vector<linknet::Machine> pcs = {{"pc-a", true, "nobody", ""}, {"pc-b", false, "", ""}, {"pc-c", true, "remote", "anna"}};
  std::string html = ChoicePage(logo, pcs, "pc-a", "pc-b", english(), "");
  auto buttons = pcButtons(html);
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(clickCalls(buttons[0]), call("tavrixSelectPC", "pc-a"));
  EXPECT_EQ(clickCalls(buttons[1]), call("tavrixChoosePC", "pc-b"));
  EXPECT_EQ(clickCalls(buttons[2]), call("tavrixSelectPC", "pc-c"));
  EXPECT_EQ(attribute(buttons[1], "class"), "pc sel");
  EXPECT_EQ(attribute(buttons[0], "class"), "pc");

  std::string next = tagWithId(html, "next");
  bool disabled = true;
  attribute(next, "disabled", &disabled);
  EXPECT_FALSE(disabled);
  // Next does the same as a second click on the selected row, while back chooses the third
  // argument, pc-a, whatever is selected.
  EXPECT_EQ(clickCalls(next), call("tavrixChoosePC", "pc-b"));
  EXPECT_EQ(clickCalls(tagWithId(html, "back")), call("tavrixChoosePC", "pc-a"));
  EXPECT_EQ(textOfId(html, "back"), "Back");
}

// Even a single PC is not preselected: its row only selects, and next stays disabled until a
// selection exists.
TEST(ChoicePage, NoSelectionLeavesEveryPCToSelect) {
  std::string html = ChoicePage(logo, {{"pc-a", true, "", ""}}, "", "", english(), "");
  EXPECT_EQ(clickCalls(pcButtons(html).at(0)), call("tavrixSelectPC", "pc-a"));
  bool disabled = false;
  attribute(tagWithId(html, "next"), "disabled", &disabled);
  EXPECT_TRUE(disabled);
  EXPECT_EQ(tagWithId(html, "back"), "");
}

TEST(ChoicePage, NamesDotsAndStatusLines) {
  std::vector<linknet::Machine> pcs = {
      {"studio-pc", true, "remote", "anna"}, {"pc-2", true, "remote", ""}, {"pc-3", true, "nobody", ""},
      {"pc-4", true, "busy", "x"},           {"pc-5", false, "remote", "anna"},
  };
  std::string html = ChoicePage(logo, pcs, "", "", english(), "");
  // Each entry holds the name in capitals, the dot's colour and the status line. The unknown state
  // "busy" leaves just "reachable", and an offline PC shows neither state nor user.
  const char* want[][3] = {
      {"STUDIO-PC", "#7CE08A", "reachable · anna is working on it"},
      {"PC-2", "#7CE08A", "reachable · someone is working on it"},
      {"PC-3", "#7CE08A", "reachable · desktop free"},
      {"PC-4", "#7CE08A", "reachable"},
      {"PC-5", "#4A5A4C", "offline"},
  };
  std::size_t at = 0;
  for (const auto& w : want) {
    // Dot, name and status are searched as one piece of markup, so a status in the wrong row can't
    // match.
    std::string row = std::string("<span class=\"dot\" style=\"background:") + w[1] +
                      "\"></span><span><span class=\"name\">" + w[0] + "</span><span class=\"st\">" + w[2] + "</span>";
    auto found = html.find(row, at);
    EXPECT_NE(found, std::string::npos) << w[0];
    // The next search starts at this hit, which also checks the order of the rows. After a miss
    // the position stays, so the later rows are still tested.
    if (found != std::string::npos) at = found;
  }
}

TEST(ChoicePage, UserNameIsShownLiterally) {
  std::string html = ChoicePage(logo, {{"pc1", true, "console", "<b>Tom & Co</b>"}}, "", "", english(), "");
  EXPECT_NE(html.find("reachable · &lt;b&gt;Tom &amp; Co&lt;/b&gt; is working on it"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
}

// A name passes through two layers in the handler, a script string inside an HTML attribute. Each
// sample would break one of them if its escaping were missing; "&amp;" for instance would come
// back as "&".
TEST(ChoicePage, AnyNameReachesTheClickAsOneStringLiteral) {
  const std::string names[] = {
      "x');alert(1);('", "a\\b", "it's", "<img src=x onerror=alert(1)>", "\"dq\"", "new\nline", "&amp;", "</script>", "\\'",
  };
  // A single-quoted literal with every quote and backslash inside escaped.
  const std::regex oneLiteral(R"(^(tavrixChoosePC|tavrixSelectPC)\('(?:[^'\\\n]|\\.)*'\)$)");
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::vector<linknet::Machine> pcs = {{name, true, "", ""}, {"other", true, "", ""}};
    // With the name selected its button calls tavrixChoosePC, with the other PC selected
    // tavrixSelectPC, so both handlers are tested with each name.
    for (const std::string& selected : {name, std::string("other")}) {
      std::string html = ChoicePage(logo, pcs, name, selected, english(), "");
      std::string button = pcButtons(html).at(0);
      std::vector<std::string> tags = {button, tagWithId(html, "back")};
      // Next carries the selected PC, so it holds the tested name only in this round. Back holds
      // it in both, as the name is also the third argument.
      if (selected == name) tags.push_back(tagWithId(html, "next"));
      for (const auto& tag : tags) {
        std::string handler = decodeHtml(attribute(tag, "onclick"));
        EXPECT_TRUE(std::regex_match(handler, oneLiteral)) << handler;
        nlohmann::json calls = clickCalls(tag);
        // Stops here on a wrong count, because the next line reads the first call.
        ASSERT_EQ(calls.size(), 1u) << calls.dump();
        EXPECT_EQ(calls[0][1], name);
      }
      EXPECT_EQ(decodeHtml(attribute(button, "data-pc")), name);
      // Capitals come first, escaping second: "&amp;" becomes "&AMP;" and then "&amp;AMP;". The
      // other way round the entity itself would be put in capitals.
      EXPECT_NE(html.find("<span class=\"name\">" + htmlEscape(toUpper(name)) + "</span>"), std::string::npos);
    }
  }
}

TEST(ChoicePage, ArabicIsRightToLeft) {
  texts::LanguageState langs;
  langs.setChosen("ar");
  std::string html = ChoicePage(logo, {}, "", "", langs.All(), langs.chosen());
  // Searching backwards from position 0 can match only at the very start, so this tests what the
  // page begins with.
  EXPECT_EQ(html.rfind("<!DOCTYPE html><html lang=\"ar\" dir=\"rtl\">", 0), 0u);
  EXPECT_NE(html.find(htmlEscape(texts::table("ar").at("which_pc"))), std::string::npos);
  EXPECT_NE(html.find("<img class=\"logo\" src=\"data:image/png;base64,TWFu\""), std::string::npos);
}

}  // namespace tvx::linkui
