/*
 * Checks and converts cookies in both directions under the same byte rules: an outgoing value is
 * cleaned, while an incoming pair that breaks the rules is dropped whole.
 */
#include "linkauth/cookies.h"

#include "core/text.h"

namespace tvx::linkauth {

namespace {

bool validCookieByte(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != ';' && b != '\\'; }

}  // namespace

bool validCookieName(std::string_view name) {
  static constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || separators.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

std::string cleanCookieValue(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    if (validCookieByte(c)) out += static_cast<char>(c);
  }
  // The added quotes cannot clash with the content, because validCookieByte has already removed
  // any quote: a b becomes "a b".
  if (out.find_first_of(" ,") != std::string::npos) out = "\"" + out + "\"";
  return out;
}

void readSetCookie(std::string_view header, std::map<std::string, std::string>& into) {
  std::string_view first = header.substr(0, header.find(';'));
  // Splits at the first equals sign, so a=b=c gives the value b=c.
  auto eq = first.find('=');
  if (eq == std::string_view::npos) return;
  std::string name = trimSpace(first.substr(0, eq));
  std::string value = trimSpace(first.substr(eq + 1));
  if (!validCookieName(name)) return;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  for (unsigned char c : value) {
    if (!validCookieByte(c)) return;
  }
  into[name] = value;
}

}  // namespace tvx::linkauth
