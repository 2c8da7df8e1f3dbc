#include "linkauth/account.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json.h"
#include "core/json_record.h"

namespace tvx::linkauth {

const ErrorId ErrSignedOut{"signed out"};

namespace {

std::string filePath(const std::string& store) { return store + "/" + accountFile; }

// Every missing folder on the way gets 0700, so the account never sits under an open parent.
Status makeFolder(const std::string& path) {
  if (path.empty()) return Error("mkdir: empty path");
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash, so "/a/b" makes "/a" and then "/a/b"; the last
    // pass has pos at npos and takes the whole path.
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st{};
    // A folder that is already there counts as made and keeps its mode; a name held by something
    // else is reported as ENOTDIR.
    if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err == EEXIST) err = ENOTDIR;
    return Error(fmt::format("mkdir {}: {}", part, std::strerror(err)));
  }
  return {};
}

constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// One code point of UTF-8 at s[i]; a byte that starts no valid sequence is kNotUtf8, length 1.
char32_t decodeRune(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  std::size_t extra = b >= 0xC2 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF5 ? 3 : 0;
  if (extra == 0 || i + extra >= s.size()) return kNotUtf8;
  // Keeps the payload bits of the lead byte: for C3 A9 extra is 1, the mask 0x1F leaves 3, and the
  // next byte makes it 0xE9.
  char32_t cp = b & (0x7F >> (extra + 1));
  for (std::size_t k = 1; k <= extra; k++) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return kNotUtf8;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms such as E0 80 80, surrogates and values past the end of Unicode; len is
  // still 1 here, so the caller moves on by one byte.
  if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kNotUtf8;
  len = extra + 1;
  return cp;
}

void encodeRune(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Unicode's White_Space, so an address pasted with a no-break space still matches.
bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

struct Rune {
  char32_t cp;  // kNotUtf8 for a byte that is not UTF-8
  std::string_view bytes;
};

// The views point into s, so the result must not outlive that text.
std::vector<Rune> runes(std::string_view s) {
  std::vector<Rune> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    char32_t cp = decodeRune(s, i, len);
    out.push_back({cp, s.substr(i, len)});
    i += len;
  }
  return out;
}

locale_t utf8Locale() {
  // Made once and kept for the process; null when the system has no C.UTF-8, and then normalEmail
  // leaves non-ASCII letters as they are.
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string normalEmail(std::string_view email) {
  auto rs = runes(email);
  std::size_t from = 0, to = rs.size();
  while (from < to && isSpace(rs[from].cp)) from++;
  while (to > from && isSpace(rs[to - 1].cp)) to--;
  locale_t loc = utf8Locale();
  std::string out;
  for (std::size_t i = from; i < to; i++) {
    const Rune& r = rs[i];
    if (r.cp >= 'A' && r.cp <= 'Z') {
      out += static_cast<char>(r.cp - 'A' + 'a');
    } else if (r.cp < 0x80 || r.cp == kNotUtf8 || !loc) {
      out += r.bytes;
    } else {
      encodeRune(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(r.cp), loc)), out);
    }
  }
  return out;
}

// Beside the type (not in the unnamed namespace), where the record mapping looks for it.
static auto jsonFields(const Account*) {
  using A = Account;
  return std::tuple{json::field("email", &A::email), json::field("session", &A::session),
                    json::field("device", &A::device), json::field("name", &A::name, json::Write::unlessEmpty),
                    json::field("studio", &A::studio, json::Write::unlessEmpty)};
}

std::string encodeAccount(const Account& a) { return json::dump(json::encode(a)); }

DecodedAccount decodeAccount(std::string_view text) {
  DecodedAccount d;
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return d;
  d.whole = json::readFields(*doc, d.account);
  return d;
}

AccountResult Load(const std::string& store) {
  auto text = files::read(filePath(store));
  if (!text) return {{}, ErrSignedOut};
  DecodedAccount d = decodeAccount(*text);
  if (!d.whole) return {{}, ErrSignedOut};
  if (d.account.session.empty()) return {std::move(d.account), ErrSignedOut};
  return {std::move(d.account), {}};
}

Status save(const std::string& store, const Account& a) {
  if (Status st = makeFolder(store); !st) return st;
  return files::write(filePath(store), encodeAccount(a), 0600);
}

void Forget(const std::string& store, const std::string& nodeStateDir) {
  AccountResult loaded = Load(store);
  // Only a signed-in account is rewritten, which also drops name and studio. The result of save is
  // ignored, so the node's folder is removed even when saving fails.
  if (loaded.err.ok()) {
    Account kept;
    kept.email = loaded.account.email;
    kept.device = loaded.account.device;
    static_cast<void>(save(store, kept));
  }
  if (!nodeStateDir.empty()) static_cast<void>(files::removeAll(nodeStateDir));
}

bool Joined(const std::string& nodeStateDir) {
  if (nodeStateDir.empty()) return false;
  // The file only has to exist; its content is not looked at.
  struct stat st{};
  return ::stat((nodeStateDir + "/" + nodeStateFile).c_str(), &st) == 0;
}

}  // namespace tvx::linkauth
