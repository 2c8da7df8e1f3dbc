/*
 * Checks how a keyboard name becomes the argument that tells the desktop program which Windows
 * layout to use. windowsLayout looks a name up and gives a hexadecimal code or an empty string;
 * keyboardArgFor wraps that code as "/kbd:layout:..." and logs what it decided. Separately,
 * platform::xkbDescription turns a layout and variant code into the readable description held in
 * an XKB rules file, and such descriptions are among the names the table is asked about.
 */
#include "app/keyboard_layout.h"

#include <gtest/gtest.h>

#include "platform/keyboard_layout.h"
#include "unit/support/log_capture.h"

namespace tvx::app {
namespace {

TEST(KeyboardTable, MacAndXkbNamesInTheOrderOfTheTable) {
  // Several names share a beginning but need different codes: "Portuguese (Brazil)" gives 0x0416
  // while "Portuguese" gives 0x0816, so a general entry must not win over a specific one. "English
  // (Dvorak)" gives nothing although other English names are known.
  const std::pair<const char*, const char*> cases[] = {
      {"Italian - Pro", "0x0410"},
      {"U.S. International - PC", "0x0409"},
      {"ABC - Extended", "0x0409"},
      {"ABC", "0x0409"},
      {"British", "0x0809"},
      {"Brazilian", "0x0416"},
      {"Portuguese", "0x0816"},
      {"Latin American", "0x080A"},
      {"Spanish - ISO", "0x040A"},
      {"Swiss French", "0x040C"},
      {"Swiss German", "0x0407"},
      {"Canadian French - CSA", "0x040C"},
      {"Dvorak", ""},
      {"English (UK)", "0x0809"},
      {"English (UK, intl., with dead keys)", "0x0809"},
      {"English (US)", "0x0409"},
      {"Portuguese (Brazil)", "0x0416"},
      {"Spanish (Latin American)", "0x080A"},
      {"German (Switzerland)", "0x0407"},
      {"French (Switzerland)", "0x040C"},
      {"English (Dvorak)", ""},
      {"Russian", ""},
      {"", ""},
  };
  for (const auto& [name, windows] : cases) EXPECT_EQ(windowsLayout(name), windows) << name;
}

TEST(KeyboardArg, TheArgumentAndTheLogLines) {
  testing::LogCapture log;
  EXPECT_EQ(keyboardArgFor(std::string("Italian - Pro")), "/kbd:layout:0x0410");
  EXPECT_EQ(keyboardArgFor(std::string("Dvorak")), "");
  EXPECT_EQ(keyboardArgFor(std::string("")), "");
  // With no name at all the argument is empty and nothing is logged, so four calls leave three
  // messages below; an empty name does get its line.
  EXPECT_EQ(keyboardArgFor(std::nullopt), "");
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"keyboard: Mac \"Italian - Pro\" -> Windows 0x0410",
                                                      "keyboard: Mac \"Dvorak\" not in the table, the program decides",
                                                      "keyboard: Mac \"\" not in the table, the program decides"}));
}

TEST(XkbDescription, LayoutsAndVariantsOfARulesFile) {
  const std::string xml = R"(<?xml version="1.0"?>
<xkbConfigRegistry version="1.1"><layoutList>
  <layout><configItem><name>ch</name><description>German (Switzerland)</description></configItem>
    <variantList><variant><configItem><name>fr</name><description>French (Switzerland)</description></configItem></variant></variantList>
  </layout>
  <layout><configItem><name>it</name><description>Italian</description></configItem></layout>
</layoutList></xkbConfigRegistry>)";
  EXPECT_EQ(platform::xkbDescription(xml, "ch", ""), "German (Switzerland)");
  EXPECT_EQ(platform::xkbDescription(xml, "ch", "fr"), "French (Switzerland)");
  EXPECT_EQ(platform::xkbDescription(xml, "it", ""), "Italian");
  // An unknown variant does not fall back to the description of its layout, "Italian".
  EXPECT_EQ(platform::xkbDescription(xml, "it", "nope"), "");
  EXPECT_EQ(platform::xkbDescription(xml, "xx", ""), "");
  // Text that does not parse as XML gives an empty description, like an unknown layout.
  EXPECT_EQ(platform::xkbDescription("<not xml", "it", ""), "");
}

}  // namespace
}  // namespace tvx::app
