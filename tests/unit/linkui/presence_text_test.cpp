/*
 * Checks the line that tells who is at a PC, as a function of the online flag, the state, the user
 * name and the table of texts.
 */
#include <gtest/gtest.h>

#include "linkui/presence_text.h"

namespace tvx::linkui {

// Being offline overrides every state. "remote" and "console" name the user, or "someone" without
// a name; "nobody", "locked" and "away" count as free even when a name is given. Other states give
// an empty text, and case matters, so "Console" is not recognised.
TEST(PresenceText, EnglishWordingByState) {
  const texts::Texts en = texts::table("en");
  struct Case {
    linknet::Machine pc;
    const char* want;
  } cases[] = {
      {{"pc1", true, "remote", "anna"}, "anna is working on it"},
      {{"pc1", true, "console", "anna"}, "anna is working on it"},
      {{"pc1", true, "remote", ""}, "someone is working on it"},
      {{"pc1", true, "nobody", "anna"}, "desktop free"},
      {{"pc1", true, "locked", ""}, "desktop free"},
      {{"pc1", true, "away", ""}, "desktop free"},
      {{"pc1", true, "busy", "anna"}, ""},
      {{"pc1", true, "Console", "anna"}, ""},
      {{"pc1", true, "", ""}, ""},
      {{"pc1", false, "remote", "anna"}, ""},
      {{"pc1", false, "nobody", ""}, ""},
      // Only the text's own placeholder is filled; the user's name stays as it is.
      {{"pc1", true, "remote", "100%s"}, "100%s is working on it"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PresenceText(c.pc, en), c.want) << c.pc.State << " " << c.pc.User << " online=" << c.pc.Online;
  }
}

// With an empty user name, pc_someone fills the same placeholder in the middle of the sentence.
TEST(PresenceText, PlaceholderWhereverTheLanguagePutsIt) {
  texts::Texts t = {{"pc_working", "Am PC arbeitet %s gerade"}, {"pc_someone", "jemand"}, {"pc_free", "frei"}};
  EXPECT_EQ(PresenceText({"pc1", true, "console", "Jo"}, t), "Am PC arbeitet Jo gerade");
  EXPECT_EQ(PresenceText({"pc1", true, "console", ""}, t), "Am PC arbeitet jemand gerade");
}

// An entry that is empty and a table without the entry must both end in an empty line, without an
// exception.
TEST(PresenceText, MissingOrEmptyTextGivesNothing) {
  EXPECT_EQ(PresenceText({"pc1", true, "nobody", ""}, texts::Texts{{"pc_free", ""}}), "");
  EXPECT_EQ(PresenceText({"pc1", true, "remote", "anna"}, texts::Texts{}), "");
}

}  // namespace tvx::linkui
