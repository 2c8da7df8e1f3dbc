#pragma once
// The clipboard in the app's terms, for the paste self test: the app's one clipboard object
// (kept in the app's context) passed in.
#include <string>

#include "platform/clipboard.h"

namespace tvx::app {

bool clipboardFile(platform::Clipboard& c, const std::string& path);
// The file's PNG bytes with the same picture as TIFF.
bool clipboardPreview(platform::Clipboard& c, const std::string& path);
void clipboardRestore(platform::Clipboard& c);
std::string clipboardTypes(platform::Clipboard& c);

}  // namespace tvx::app
