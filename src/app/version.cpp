#include "app/version.h"

// The demo office's next release builds this file again with a higher number.
#ifndef TVX_APP_VERSION
#define TVX_APP_VERSION "26.016"
#endif

namespace tvx::app {

extern const std::string_view kVersion = TVX_APP_VERSION;

}  // namespace tvx::app
