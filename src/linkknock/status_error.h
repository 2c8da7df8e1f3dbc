#pragma once
// An answer of the PC other than 200, as an error that keeps its code.
#include <string>

#include "core/error.h"

namespace tvx::linkknock {

extern const ErrorId ErrStatus;

// The standard reason phrase of an HTTP status ("Not Found" for 404); "status N" when unknown.
std::string reasonPhrase(int code);

// "the window answered " and the reason phrase, recognisable as ErrStatus.
Error StatusError(int code);

}  // namespace tvx::linkknock
