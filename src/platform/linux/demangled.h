#pragma once
// C++ names as a person reads them.
#include <string>

namespace tvx::platform {

// The demangled form of a symbol or type name; the name itself when it is not a mangled one.
std::string demangled(const char* name);

}  // namespace tvx::platform
