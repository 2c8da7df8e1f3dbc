#pragma once
// What the diagnostic modes read from their environment and arguments: numbers that fall back
// to the mode's default when they are missing, unreadable or not above zero.
#include <string>
#include <string_view>

namespace tvx::app {

// The whole text as a decimal number above zero, else `fallback`.
int positiveNumberOr(std::string_view text, int fallback);

// The environment variable `name` read the same way.
int envNumber(const std::string& name, int fallback);

// The variable's value; `fallback` when it is unset or empty.
std::string envText(const std::string& name, const std::string& fallback);

// Whether the variable is set at all (an empty value counts).
bool envSet(const std::string& name);

}  // namespace tvx::app
