#pragma once
// Text helpers shared by every package: escaping for HTML and scripts, quoting for logs.
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

// & ' < > " as &amp; &#39; &lt; &gt; &#34;; CR, U+2028 and U+2029 as character references,
// NUL as U+FFFD.
std::string htmlEscape(std::string_view s);

// A JavaScript literal in single quotes: backslash, ', LF, CR, NUL, U+2028, U+2029 and < escaped.
std::string jsString(std::string_view s);

// The %q form of the log: double quotes, backslash escapes, unprintable bytes as \xNN.
std::string quoted(std::string_view s);
// Exact overloads, so std::quoted found through argument lookup never wins over ours.
inline std::string quoted(const std::string& s) { return quoted(std::string_view(s)); }
inline std::string quoted(const char* s) { return quoted(std::string_view(s)); }

// Whether the text is well-formed UTF-8, and the text with each byte that is not replaced by U+FFFD.
bool isValidUtf8(std::string_view s);
std::string validUtf8(std::string_view s);

// The text with the escapes of %q for line breaks, control characters and bytes that are not
// UTF-8, but quotes, backslashes and tabs as they are: a log line can never become two.
std::string oneLine(std::string_view s);

// Fills a text of the text table: "%s" and "%d" take the next argument, "%%" is a percent sign.
std::string fillText(std::string_view tmpl, const std::vector<std::string>& args);

std::string trimSpace(std::string_view s);
std::string trimChars(std::string_view s, std::string_view chars);
// Unicode case mapping; bytes that are not UTF-8 become U+FFFD.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);
std::vector<std::string> splitLines(std::string_view s);

}  // namespace tvx
