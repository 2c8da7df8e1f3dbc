#pragma once
// The three configuration lines of the build: coordination URL, pre-authorisation key, default PC.
#include <string>
#include <string_view>

#include "core/error.h"

namespace tvx::app {

struct Config {
  std::string controlURL;
  std::string key;  // a secret: never logged or shown
  std::string defaultPC;
};

// Reads the given text, or settings()->config when none is given.
Result<Config> readConfig();
Result<Config> readConfig(std::string_view text);

}  // namespace tvx::app
