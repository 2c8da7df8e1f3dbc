#pragma once
// Tolerant JSON reading: a syntax error gives all defaults, a member of the wrong type
// keeps its default while the rest decodes, and key names match exactly first, then
// without regard to case.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tvx::json {

using Json = nlohmann::ordered_json;

// Objects and arrays nest at most this deep; our files and answers need a handful of levels.
inline constexpr std::size_t maxDepth = 32;

// The document, or nothing when it is not JSON or nests deeper than maxDepth. Bytes that are
// not UTF-8 become U+FFFD instead of failing the whole text.
std::optional<Json> parse(std::string_view text);
// The same for the first value of the text, ignoring what follows it, as a stream decoder reads.
std::optional<Json> parseFirst(std::string_view text);

// The member `key` of an object: exact match first, then case-insensitive; nullptr when absent.
const Json* member(const Json& obj, std::string_view key);

// Each decodes a value into `out` when it is of a fitting type, and tells whether it did.
bool decode(const Json& v, std::string& out);
bool decode(const Json& v, bool& out);
bool decode(const Json& v, std::int64_t& out);
bool decode(const Json& v, int& out);
bool decode(const Json& v, double& out);
bool decode(const Json& v, std::vector<std::string>& out);
bool decode(const Json& v, std::map<std::string, std::string>& out);
// Names to lists of texts: a name whose list does not fit is left out, the rest are kept.
bool decode(const Json& v, std::map<std::string, std::vector<std::string>>& out);

// Each reads the member into `out` when present and of a fitting type, and tells whether it did.
bool read(const Json& obj, std::string_view key, std::string& out);
bool read(const Json& obj, std::string_view key, bool& out);
bool read(const Json& obj, std::string_view key, std::int64_t& out);
bool read(const Json& obj, std::string_view key, int& out);
bool read(const Json& obj, std::string_view key, double& out);
bool read(const Json& obj, std::string_view key, std::vector<std::string>& out);
bool read(const Json& obj, std::string_view key, std::map<std::string, std::string>& out);

// Decodes a value as a whole number the way the readers above do (no fractions, in range).
std::optional<std::int64_t> asInt(const Json& v);

// Compact encoding, UTF-8 kept as it is; invalid UTF-8 is replaced rather than failing.
std::string dump(const Json& v);
// Two-space indented encoding, no trailing newline.
std::string dumpIndented(const Json& v);

}  // namespace tvx::json
