#pragma once
// What a report says about the machine it comes from.
#include <string>
#include <string_view>

namespace tvx::platform {

// The machine's host name, whole; empty when the system cannot tell.
std::string hostName();

// The system's name and version with the processor word, such as "Debian GNU/Linux 12 amd64";
// without the version when it cannot be read.
std::string systemText();

// The same from the text of an os-release file (empty when there is none).
std::string systemTextFrom(std::string_view osRelease);

}  // namespace tvx::platform
