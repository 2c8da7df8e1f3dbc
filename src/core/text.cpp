/*
 * Escapes, checks, fills, trims, folds and splits UTF-8 text. The functions keep no state and
 * return new strings. One strict decoder serves the validity checks and the log-style escaping,
 * which is why they agree on what counts as a bad byte. Case mapping takes a quick path for ASCII
 * and goes to ICU for the rest.
 */
#include "core/text.h"

#include <cctype>
#include <cstdint>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tvx {

namespace {

// U+2028 and U+2029 end a line inside a script, so they never stand raw in a page.
bool lineSeparatorAt(std::string_view s, std::size_t i) {
  // Both characters take three bytes, e2 80 a8 and e2 80 a9; the length test comes first so no
  // index runs past the end.
  return i + 2 < s.size() && s[i] == '\xe2' && s[i + 1] == '\x80' && (s[i + 2] == '\xa8' || s[i + 2] == '\xa9');
}

}  // namespace

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      // A NUL would end the page's text where the web engine takes it as a C string.
      case '\0': out += "\xef\xbf\xbd"; break;
      // A raw CR in an attribute turns into a line feed; the reference keeps it a CR.
      case '\r': out += "&#13;"; break;
      default:
        if (lineSeparatorAt(s, i)) {
          out += s[i + 2] == '\xa8' ? "&#8232;" : "&#8233;";
          // Skips two bytes here and the loop's i++ the third.
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string jsString(std::string_view s) {
  std::string out = "'";
  for (std::size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // \x takes exactly two digits, so a digit that follows in the text is not drawn into the
      // escape.
      case '\0': out += "\\x00"; break;
      // Keeps "</script>" in the text from ending the script element around it.
      case '<': out += "\\x3c"; break;
      default:
        if (lineSeparatorAt(s, i)) {
          out += s[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += c;
        }
    }
  }
  out += '\'';
  return out;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid.
std::size_t utf8Length(std::string_view s, std::size_t i, std::uint32_t& rune) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4.
  // A continuation byte in this place gives 0.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  rune = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t k = 1; k < n; k++) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return 0;
    // Each further byte adds six bits: for "é", c3 a9, 0x03 becomes (0x03 << 6) | 0x29 = 0xe9.
    rune = (rune << 6) | (c & 0x3f);
  }
  // Smallest value that needs n bytes. c0 80 decodes to 0, below 0x80, so this overlong form is
  // refused, as are surrogates and values past 0x10ffff.
  static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (rune < minimum[n] || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return 0;
  return n;
}

}  // namespace

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t r = 0;
    std::size_t n = utf8Length(s, i, r);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t r = 0;
    std::size_t n = utf8Length(s, i, r);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      // Moves on by one byte, so each bad byte gets its own U+FFFD: a cut-off e2 82 becomes two of
      // them.
      i++;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

// The escapes of %q; with `quotes` false the quote and the backslash stay as they are.
void escapeInto(std::string& out, std::string_view s, bool quotes) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t r = 0;
    std::size_t n = utf8Length(s, i, r);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i++;
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // oneLine() lets a tab through, since it does not break the line.
      case '\t': out += quotes ? "\\t" : "\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += quotes ? "\\\\" : "\\"; break;
      case '"': out += quotes ? "\\\"" : "\""; break;
      default:
        // Control characters without a short escape. The next branch covers the C1 controls, both
        // line separators and the byte order mark, which would be invisible or break a line.
        if (r < 0x20 || r == 0x7f) {
          out += fmt::format("\\x{:02x}", r);
        } else if ((r >= 0x80 && r < 0xa0) || r == 0x2028 || r == 0x2029 || r == 0xfeff) {
          out += fmt::format("\\u{:04x}", r);
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out = "\"";
  escapeInto(out, s, true);
  out += '"';
  return out;
}

// Not reversible: a line feed and a typed backslash followed by n come out the same.
std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  escapeInto(out, s, false);
  return out;
}

// "%s of %d%%" with {"a", "5"} gives "a of 5%". Arguments are inserted as they are and not scanned
// again, so a '%' inside one is harmless. Spare arguments are ignored, and a '%' before any other
// character stays in the text.
std::string fillText(std::string_view tmpl, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); i++) {
    char c = tmpl[i];
    if (c == '%' && i + 1 < tmpl.size()) {
      char v = tmpl[i + 1];
      if (v == '%') {
        out += '%';
        i++;
        continue;
      }
      if (v == 's' || v == 'd') {
        out += next < args.size() ? args[next] : (v == 's' ? "%!s(MISSING)" : "%!d(MISSING)");
        next++;
        i++;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string trimChars(std::string_view s, std::string_view chars) {
  std::size_t b = s.find_first_not_of(chars);
  // Nothing but `chars`, or an empty text, gives an empty string.
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(chars);
  return std::string(s.substr(b, e - b + 1));
}

std::string trimSpace(std::string_view s) { return trimChars(s, " \t\n\r\v\f"); }

namespace {

bool ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Unicode's full case mapping, the same in every locale ("ß" becomes "SS").
std::string mapCase(std::string_view s, bool upper) {
  // ICU turns invalid bytes into U+FFFD here, so such text does not come back byte for byte.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  if (upper) {
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string toLower(std::string_view s) {
  if (!ascii(s)) return mapCase(s, false);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string toUpper(std::string_view s) {
  if (!ascii(s)) return mapCase(s, true);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  // Also keeps b[i] in range below. Bytes are compared singly, without the Unicode mapping that
  // toLower() uses.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "a\n\nb\n" gives "a", "" and "b": a final line feed adds no empty line, and empty text gives no
// lines. A CR before the line feed stays in the line.
std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < s.size()) out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace tvx
