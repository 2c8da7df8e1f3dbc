/*
 * Turns awkward texts into script literals with jsString and has a real engine evaluate them, so
 * both the escaping and the round trip are checked.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "script_env.h"

namespace tvx::linkui {

TEST(JsStringInPages, ReadsBackAsTheSameText) {
  const std::string texts[] = {
      "it's", "a\\b", "two\nlines", "</script><b>", "\\'", "'\\n'", "x');alert(1);('", "日本語 \xe2\x80\xa8 sep", "",
      "cr\rhere", "\xe2\x80\xa9", std::string("nul\0inside", 11),
  };
  testing::ScriptEnv js;
  for (const auto& t : texts) {
    std::string literal = jsString(t);
    EXPECT_EQ(literal.find('<'), std::string::npos) << literal;
    // The length 3 keeps the NUL in the search set; a plain C string would end before it.
    EXPECT_EQ(literal.find_first_of(std::string("\n\r\0", 3)), std::string::npos) << literal;
    EXPECT_EQ(literal.find("\xe2\x80\xa8"), std::string::npos) << literal;
    EXPECT_EQ(literal.find("\xe2\x80\xa9"), std::string::npos) << literal;
    EXPECT_EQ(js.value(literal), t) << literal;
  }
  EXPECT_EQ(jsString("it's a\\b\n<"), "'it\\'s a\\\\b\\n\\x3c'");
}

}  // namespace tvx::linkui
