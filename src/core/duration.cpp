/*
 * Turns a duration into text by writing it from the last character to the first into a string that
 * is reversed at the end. Units therefore go in before their digits, and the minus sign goes in
 * last.
 */
#include "core/duration.h"

#include <cstdint>

namespace tvx {
namespace {

// Appends the fraction v / 10^prec without trailing zeros; returns v / 10^prec.
std::uint64_t fraction(std::string& rev, std::uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) rev += static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) rev += '.';
  return v;
}

void integer(std::string& rev, std::uint64_t v) {
  if (v == 0) {
    rev += '0';
    return;
  }
  while (v > 0) {
    rev += static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

std::string durationText(Duration d) {
  std::int64_t n = d.count();
  bool neg = n < 0;
  // Adding 1 before negating keeps the lowest 64-bit value from overflowing.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  std::string rev;  // built backwards, then turned round
  if (u < 1000000000ULL) {
    rev += 's';
    int prec = 0;
    if (u == 0) {
      return "0s";
    } else if (u < 1000ULL) {
      rev += 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      rev += "\xb5\xc2";  // "µ" reversed
    } else {
      prec = 6;
      rev += 'm';
    }
    // For 350000000 the six low digits are zeros and write nothing, then integer writes the 350 of
    // 350ms.
    u = fraction(rev, u, prec);
    integer(rev, u);
  } else {
    rev += 's';
    u = fraction(rev, u, 9);
    integer(rev, u % 60);
    u /= 60;
    // 65 s becomes 1m5s; hours are the largest unit and are not split into days.
    if (u > 0) {
      rev += 'm';
      integer(rev, u % 60);
      u /= 60;
      if (u > 0) {
        rev += 'h';
        integer(rev, u);
      }
    }
  }
  if (neg) rev += '-';
  return {rev.rbegin(), rev.rend()};
}

}  // namespace tvx
