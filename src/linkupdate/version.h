#pragma once
// Version texts of the app as the service gives them ("26.016", "26.017-beta").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::linkupdate {

// The version without white space around it and without a suffix after "-", "+" or a blank.
std::string Clean(std::string_view version);
// The dot-separated whole numbers of a version, or none when any part is not one.
std::optional<std::vector<std::uint64_t>> parts(std::string_view version);
// Whether `candidate` is a higher version than `current`; unreadable versions are never newer.
bool Newer(std::string_view current, std::string_view candidate);

}  // namespace tvx::linkupdate
