#pragma once
// The window sizes the user works at most, kept per PC: at most five, most used first.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_record.h"

namespace tvx::linkui {

struct SizeUse {
  std::int64_t w = 0;
  std::int64_t h = 0;
  std::int64_t seconds = 0;
  std::string last;  // year-month-day of the last session at this size

  bool operator==(const SizeUse&) const = default;
};

inline auto jsonFields(const SizeUse*) {
  return std::tuple{json::field("w", &SizeUse::w), json::field("h", &SizeUse::h),
                    json::field("seconds", &SizeUse::seconds), json::field("last", &SizeUse::last)};
}

inline constexpr std::size_t keptSizes = 5;

// Adds n seconds at w x h on date d; sizes or times of 0 or less change nothing.
std::vector<SizeUse> RecordSizeUse(std::vector<SizeUse> history, std::int64_t w, std::int64_t h, std::int64_t n,
                                   const std::string& d);

// "3 h" from 3 hours on, else "12 min" (0 below a minute), with the given unit texts.
std::string UsedLabel(std::int64_t seconds, const std::string& hourUnit, const std::string& minuteUnit);

}  // namespace tvx::linkui
