#include "platform/linux/demangled.h"

#include <cxxabi.h>

#include <cstdlib>

namespace tvx::platform {

std::string demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && plain != nullptr ? plain : name;
  std::free(plain);
  return out;
}

}  // namespace tvx::platform
