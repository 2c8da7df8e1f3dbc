#pragma once
// The service's cookies as headers carry them, read and written byte-safe.
#include <map>
#include <string>
#include <string_view>

namespace tvx::linkauth {

// A token of the cookie grammar: no control bytes, blanks or separators.
bool validCookieName(std::string_view name);

// A value that could break the header is cut down to the bytes a cookie may hold; one with a
// blank or comma travels quoted.
std::string cleanCookieValue(std::string_view v);

// "name=value; Path=/; HttpOnly": only the first pair matters here; a malformed one is skipped.
// Any bytes may come, since the header is the service's (or whoever answers in its place).
void readSetCookie(std::string_view header, std::map<std::string, std::string>& into);

}  // namespace tvx::linkauth
