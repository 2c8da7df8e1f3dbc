/*
 * Turns JSON text into a tree and takes typed values out of it without throwing on bad input. Both
 * parse functions go through parseWith, which repairs the encoding and feeds the parser's events
 * to Builder; a refused event ends the parse with no document. On the finished tree, each read
 * looks up a member and hands it to the decode overload for the type of `out`. A false answer
 * leaves `out` as it was, so callers can set defaults first. No state is kept between calls.
 */
#include "core/json.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/text.h"

namespace tvx::json {

namespace {

// Builds the document from the parser's events, refusing to go deeper than maxDepth, so a
// hostile text can never make a value that copying, encoding or comparing would recurse into
// until the stack runs out.
class Builder {
 public:
  explicit Builder(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(Json::number_integer_t n) { return put(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(n); }
  bool number_float(Json::number_float_t n, const Json::string_t&) { return put(n); }
  bool string(Json::string_t& s) { return put(std::move(s)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& k) {
    // Makes the slot, as null, before its value arrives. A repeated key gets the same slot again,
    // so the last value wins: {"a":1,"a":2} gives 2.
    key_ = &(*open_.back())[k];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Returns the address where the value now lives, so open() can push a container that is already
  // in the tree. For {"a":[1]}, the object becomes the root, key() makes slot "a", the array fills
  // it, and 1 is appended to that array.
  template <typename V>
  Json* place(V&& v) {
    if (open_.empty()) {
      root_ = std::forward<V>(v);
      return &root_;
    }
    Json* parent = open_.back();
    if (parent->is_array()) {
      parent->emplace_back(std::forward<V>(v));
      return &parent->back();
    }
    *key_ = std::forward<V>(v);
    return key_;
  }
  template <typename V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(Json empty) {
    // With 32 containers open, the next one is refused, while plain values still fit in the
    // innermost.
    if (open_.size() >= maxDepth) return false;
    open_.push_back(place(std::move(empty)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  // The containers still open, outermost first. Adding to one may move its children in memory, but
  // only the innermost grows, and its own children are closed by then, so these pointers stay
  // good.
  std::vector<Json*> open_;
  Json* key_ = nullptr;
};

std::optional<Json> parseWith(std::string_view text, bool strict) {
  // Declared out here because `text` may point into it until parsing ends.
  std::string repaired;
  if (!isValidUtf8(text)) {
    repaired = validUtf8(text);
    text = repaired;
  }
  Json root;
  Builder b(root);
  if (!Json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, strict)) {
    return std::nullopt;
  }
  return root;
}

}  // namespace

std::optional<Json> parse(std::string_view text) { return parseWith(text, true); }

std::optional<Json> parseFirst(std::string_view text) { return parseWith(text, false); }

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  // Among keys that differ only in case, the first in document order wins. With
  // {"Name":1,"name":2}, "name" finds 2 and "NAME" finds 1.
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (equalFold(i.key(), key)) return &i.value();
  }
  return nullptr;
}

std::optional<std::int64_t> asInt(const Json& v) {
  if (v.is_number_integer()) {
    // Parsed non-negative integers are stored unsigned, so 9223372036854775808 would turn negative
    // if converted unchecked.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    // 1.5 is refused. The bound lies a little below 2^63, about 9.223e18, so the cast cannot
    // overflow.
    double d = v.get<double>();
    // A number written with an exponent but no fraction (1e3) is still whole.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

bool decode(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool decode(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool decode(const Json& v, std::int64_t& out) {
  auto n = asInt(v);
  if (!n) return false;
  out = *n;
  return true;
}

bool decode(const Json& v, int& out) {
  auto n = asInt(v);
  if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(*n);
  return true;
}

bool decode(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool decode(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  // Filled aside, so one element that is not a string fails the whole list without leaving half of
  // it in `out`.
  std::vector<std::string> list;
  for (const auto& e : v) {
    if (!e.is_string()) return false;
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return true;
}

bool decode(const Json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return false;
  std::map<std::string, std::string> map;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return false;
    map[it.key()] = it.value().get<std::string>();
  }
  out = std::move(map);
  return true;
}

bool decode(const Json& v, std::map<std::string, std::vector<std::string>>& out) {
  if (!v.is_object()) return false;
  std::map<std::string, std::vector<std::string>> map;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::vector<std::string> list;
    if (decode(it.value(), list)) map[it.key()] = std::move(list);
  }
  out = std::move(map);
  return true;
}

namespace {
template <class T>
bool readMember(const Json& obj, std::string_view key, T& out) {
  const Json* m = member(obj, key);
  return m && decode(*m, out);
}
}  // namespace

bool read(const Json& obj, std::string_view key, std::string& out) { return readMember(obj, key, out); }
bool read(const Json& obj, std::string_view key, bool& out) { return readMember(obj, key, out); }
bool read(const Json& obj, std::string_view key, std::int64_t& out) { return readMember(obj, key, out); }
bool read(const Json& obj, std::string_view key, int& out) { return readMember(obj, key, out); }
bool read(const Json& obj, std::string_view key, double& out) { return readMember(obj, key, out); }
bool read(const Json& obj, std::string_view key, std::vector<std::string>& out) { return readMember(obj, key, out); }
bool read(const Json& obj, std::string_view key, std::map<std::string, std::string>& out) {
  return readMember(obj, key, out);
}

// The library's default handler throws on invalid UTF-8, which values built in code may still
// hold.
std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dumpIndented(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace tvx::json
