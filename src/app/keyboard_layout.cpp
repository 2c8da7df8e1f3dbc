#include "app/keyboard_layout.h"

#include <array>

#include "core/log.h"
#include "core/text.h"
#include "platform/keyboard_layout.h"

namespace tvx::app {
namespace {

struct Row {
  const char* mac;    // part of a macOS layout name
  const char* xkb;    // part of an XKB layout description
  const char* windows;
};

// Searched in order: the Brazilian and Latin American rows come before the ones their names contain.
constexpr std::array<Row, 10> table{{
    {"Italian", "Italian", "0x0410"},
    {"British", "English (UK", "0x0809"},
    {"U.S.", "English (US", "0x0409"},
    {"ABC", "English (US", "0x0409"},
    {"Brazilian", "Portuguese (Brazil", "0x0416"},
    {"Portuguese", "Portuguese", "0x0816"},
    {"Latin American", "Spanish (Latin American", "0x080A"},
    {"Spanish", "Spanish", "0x040A"},
    {"German", "German", "0x0407"},
    {"French", "French", "0x040C"},
}};

}  // namespace

std::string windowsLayout(const std::string& name) {
  for (const Row& r : table) {
    if (name.find(r.mac) != std::string::npos || name.find(r.xkb) != std::string::npos) return r.windows;
  }
  return "";
}

std::string keyboardArgFor(const std::optional<std::string>& layoutName) {
  if (!layoutName) return "";
  const std::string windows = windowsLayout(*layoutName);
  if (windows.empty()) {
    logf("keyboard: Mac {} not in the table, the program decides", quoted(*layoutName));
    return "";
  }
  logf("keyboard: Mac {} -> Windows {}", quoted(*layoutName), windows);
  return "/kbd:layout:" + windows;
}

std::string keyboardArg() { return keyboardArgFor(platform::keyboardLayoutName()); }

}  // namespace tvx::app
