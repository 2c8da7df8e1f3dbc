#pragma once
// Errors are values: an English text, an optional identity and an optional cause.
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tvx {

// An identity is compared by address, so two errors with the same text but different
// origins are never confused.
struct ErrorId {
  const char* text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(const ErrorId& id) : text_(id.text), id_(&id) {}  // NOLINT: an identity is an error
  Error(std::string text, const ErrorId& id) : text_(std::move(text)), id_(&id) {}

  // A new error whose text is "context: cause" and which still matches the cause's identity.
  static Error wrap(const std::string& context, const Error& cause);
  // An error with its own text that carries `cause` for identity checks.
  static Error withCause(std::string text, const Error& cause);
  // The same with an identity of its own, so both it and the cause's are seen.
  static Error withCause(std::string text, const ErrorId& id, const Error& cause);

  const std::string& text() const { return text_; }
  const ErrorId* id() const { return id_; }
  const Error* cause() const { return cause_.get(); }
  bool is(const ErrorId& id) const;

 private:
  std::string text_;
  const ErrorId* id_ = nullptr;
  std::shared_ptr<const Error> cause_;
};

inline bool isError(const Error& err, const ErrorId& id) { return err.is(id); }
inline bool isError(const std::optional<Error>& err, const ErrorId& id) { return err && err->is(id); }

// Either a value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error err) : v_(std::move(err)) {}  // NOLINT
  Result(const ErrorId& id) : v_(Error(id)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

// The result of an operation that gives nothing but may fail.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error err) : err_(std::move(err)) {}  // NOLINT
  Status(const ErrorId& id) : err_(Error(id)) {}  // NOLINT
  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }
  const std::optional<Error>& maybeError() const { return err_; }

 private:
  std::optional<Error> err_;
};

inline Status okStatus() { return {}; }

}  // namespace tvx
