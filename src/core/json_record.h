#pragma once
// Records and JSON through one table of fields per record: each member has its key, is read
// tolerantly (a member of the wrong type keeps its default while the rest decodes, keys match
// exactly first, then without regard to case) and is written in the table's order.
//
// A record type declares its table beside it, found by argument-dependent lookup:
//   inline auto jsonFields(const Placement*) {
//     return std::tuple{json::field("X", &Placement::X), json::field("Y", &Placement::Y)};
//   }
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tvx::json {

// Whether a member is written when it holds nothing (an empty text, list or map, or no value).
enum class Write { always, unlessEmpty };
// Whether a list is read whole (one entry of the wrong type keeps the default) or for each entry
// that fits, where a peer's list may carry entries this build does not know.
enum class Read { whole, eachThatFits };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Write write = Write::always;
  Read read = Read::whole;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Write write = Write::always) {
  return {key, member, write};
}

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Read read) {
  return {key, member, Write::always, read};
}

template <class R>
concept Record = requires(const R* r) { jsonFields(r); };

// Declared before any is defined, so each finds the others for the members it holds.
template <Record R>
bool decode(const Json& v, R& out);
template <Record R>
bool decode(const Json& v, std::vector<R>& out);
template <Record R>
bool decode(const Json& v, std::map<std::string, R>& out);
template <class T>
bool decode(const Json& v, std::optional<T>& out);

template <class T>
Json encode(const T& v);
template <Record R>
Json encode(const R& r);
template <Record R>
Json encode(const std::vector<R>& list);
template <Record R>
Json encode(const std::map<std::string, R>& map);
template <class T>
Json encode(const std::optional<T>& v);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// The entries of an array that decode; false when it is no array or an entry was left out.
template <class T>
bool decodeEach(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return false;
  bool allFit = true;
  std::vector<T> list;
  for (const auto& e : v) {
    T item{};
    if (decode(e, item)) {
      list.push_back(std::move(item));
    } else {
      allFit = false;
    }
  }
  out = std::move(list);
  return allFit;
}

template <class T>
bool holdsNothing(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return !v || holdsNothing(*v);
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

}  // namespace detail

// Reads every member of the table that `obj` has; tells whether each one present fitted (null
// counts as absent for a member that cannot hold nothing).
template <Record R>
bool readFields(const Json& obj, R& out) {
  bool allFit = true;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fld) {
          auto& m = out.*(fld.member);
          using M = std::remove_cvref_t<decltype(m)>;
          const Json* v = member(obj, fld.key);
          if (!v || (v->is_null() && !detail::IsOptional<M>::value)) return;
          if constexpr (detail::IsVector<M>::value) {
            if (fld.read == Read::eachThatFits) {
              if (!detail::decodeEach(*v, m)) allFit = false;
              return;
            }
          }
          if (!decode(*v, m)) allFit = false;
        };
        (one(f), ...);
      },
      jsonFields(static_cast<const R*>(&out)));
  return allFit;
}

// Anything but an object leaves the record as it is.
template <Record R>
bool decode(const Json& v, R& out) {
  if (!v.is_object()) return false;
  readFields(v, out);
  return true;
}

// One damaged entry costs only itself, not the rest of the list.
template <Record R>
bool decode(const Json& v, std::vector<R>& out) {
  if (!v.is_array()) return false;
  std::vector<R> list;
  for (const auto& e : v) {
    R r;
    if (decode(e, r)) list.push_back(std::move(r));
  }
  out = std::move(list);
  return true;
}

template <Record R>
bool decode(const Json& v, std::map<std::string, R>& out) {
  if (!v.is_object()) return false;
  std::map<std::string, R> map;
  for (auto it = v.begin(); it != v.end(); ++it) {
    R r;
    if (decode(it.value(), r)) map[it.key()] = std::move(r);
  }
  out = std::move(map);
  return true;
}

// null means no value; anything else is read as the value would be.
template <class T>
bool decode(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!decode(v, value)) return false;
  out = std::move(value);
  return true;
}

template <class T>
Json encode(const T& v) {
  return Json(v);
}

template <Record R>
Json encode(const R& r) {
  Json j = Json::object();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fld) {
          const auto& m = r.*(fld.member);
          if (fld.write == Write::unlessEmpty && detail::holdsNothing(m)) return;
          j[std::string(fld.key)] = encode(m);
        };
        (one(f), ...);
      },
      jsonFields(&r));
  return j;
}

template <Record R>
Json encode(const std::vector<R>& list) {
  Json a = Json::array();
  for (const auto& r : list) a.push_back(encode(r));
  return a;
}

template <Record R>
Json encode(const std::map<std::string, R>& map) {
  Json o = Json::object();
  for (const auto& [key, r] : map) o[key] = encode(r);
  return o;
}

template <class T>
Json encode(const std::optional<T>& v) {
  return v ? encode(*v) : Json(nullptr);
}

}  // namespace tvx::json
