/*
 * Builds errors that hold a copy of their cause, so that the identity check can walk from the
 * outermost error inwards and match at any depth.
 */
#include "core/error.h"

namespace tvx {

Error Error::wrap(const std::string& context, const Error& cause) {
  return withCause(context + ": " + cause.text(), cause);
}

Error Error::withCause(std::string text, const Error& cause) {
  Error e(std::move(text));
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::withCause(std::string text, const ErrorId& id, const Error& cause) {
  Error e = withCause(std::move(text), cause);
  // Only the address is kept, so the identity must outlive the error.
  e.id_ = &id;
  return e;
}

bool Error::is(const ErrorId& id) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->id_ == &id) return true;
  }
  return false;
}

}  // namespace tvx
