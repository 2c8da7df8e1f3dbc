#pragma once
// Typed page functions: the page's JSON argument array is decoded into the function's
// parameter types, and its result is encoded back as the promise's value.
//
// Parameters: whatever json::decode reads (std::string, bool, int, std::int64_t, double, records
// with a field table, ...), json::Json (any value), and records with a free
// `bool fromJson(const json::Json&, T&)`. Results: void, whatever json::encode writes, records with
// a free `json::Json toJson(const T&)`, Status and Result<T> (an error rejects the promise with its
// text).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/error.h"
#include "core/json.h"
#include "core/json_record.h"
#include "platform/window.h"

namespace tvx::app {

namespace bind_detail {

using json::Json;

template <typename T>
concept Record = requires(const Json& j, T& t) {
  { fromJson(j, t) } -> std::same_as<bool>;
};

template <typename T>
concept Encodable = requires(const T& t) {
  { toJson(t) } -> std::convertible_to<Json>;
};

// What a parameter of type T accepts, for the page's error text.
template <typename T>
const char* expected() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::int64_t>) return "a whole number";
  else if constexpr (std::is_same_v<T, double>) return "a number";
  else return "an object of the expected form";
}

template <typename T>
bool decode(const Json& v, T& out) {
  if constexpr (std::is_same_v<T, Json>) {
    out = v;
    return true;
  } else if constexpr (requires { json::decode(v, out); }) {
    return json::decode(v, out);
  } else {
    static_assert(Record<T>, "a bound function's parameter needs a fromJson(const Json&, T&)");
    return fromJson(v, out);
  }
}

// Either the promise's value as JSON text, or the reason it is rejected.
struct Outcome {
  bool ok = false;
  std::string text;
};

inline Outcome resolved(const Json& v) { return {true, json::dump(v)}; }
inline Outcome rejected(std::string reason) { return {false, std::move(reason)}; }

template <typename T>
Json encode(const T& v) {
  if constexpr (Encodable<T>) {
    return toJson(v);
  } else {
    return json::encode(v);
  }
}

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {
  using Value = T;
};

template <typename R>
Outcome settle(R&& r) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    return r.ok() ? resolved(nullptr) : rejected(r.error().text());
  } else if constexpr (IsResult<T>::value) {
    return r.ok() ? resolved(encode(r.value())) : rejected(r.error().text());
  } else {
    return resolved(encode(r));
  }
}

// The parameter and result types of a function pointer, a lambda or another callable object.
template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <typename R, typename... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <typename Tuple, std::size_t... I>
bool decodeAll(const Json& arr, Tuple& out, std::string& why, std::index_sequence<I...>) {
  bool ok = true;
  // Stops at the first argument that does not fit, so its number is the one reported.
  ((ok = ok && [&] {
     using T = std::tuple_element_t<I, Tuple>;
     if (decode(arr[I], std::get<I>(out))) return true;
     why = "argument " + std::to_string(I + 1) + " must be " + expected<T>();
     return false;
   }()),
   ...);
  return ok;
}

}  // namespace bind_detail

// Decodes the page's argument array, runs `fn` only when every argument fits, and settles.
template <typename F>
bind_detail::Outcome callBound(const std::string& name, F& fn, const std::string& argsJson) {
  using namespace bind_detail;
  using Sig = Signature<std::decay_t<F>>;
  using Args = typename Sig::Args;
  constexpr std::size_t n = std::tuple_size_v<Args>;

  auto parsed = json::parse(argsJson);
  if (!parsed || !parsed->is_array()) return rejected(name + ": the arguments are not a JSON array");
  if (parsed->size() != n) {
    return rejected(name + ": takes " + std::to_string(n) + (n == 1 ? " argument" : " arguments") + ", got " +
                    std::to_string(parsed->size()));
  }
  Args args;
  std::string why;
  if (!decodeAll(*parsed, args, why, std::make_index_sequence<n>{})) return rejected(name + ": " + why);

  // An exception must not unwind into the web engine's C callbacks.
  try {
    if constexpr (std::is_void_v<typename Sig::Ret>) {
      std::apply(fn, std::move(args));
      return resolved(nullptr);
    } else {
      return settle(std::apply(fn, std::move(args)));
    }
  } catch (const std::exception& e) {
    return rejected(name + ": " + e.what());
  }
}

// The window-level form of a typed function.
template <typename F>
platform::RawBinding adaptBound(std::string name, F fn) {
  return [name = std::move(name), fn = std::move(fn)](const std::string& argsJson, platform::Reply reply) mutable {
    auto out = callBound(name, fn, argsJson);
    if (out.ok) {
      reply.resolve(out.text);
    } else {
      reply.reject(out.text);
    }
  };
}

// Makes `fn` the page function `name`, returning a promise in every page.
template <typename F>
void bindFn(platform::Window& window, const std::string& name, F fn) {
  window.bind(name, adaptBound(name, std::move(fn)));
}

}  // namespace tvx::app
