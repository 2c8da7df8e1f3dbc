#pragma once
// Asks the PC, through the forwarded page ports, at what scale its Windows session displays.
#include <string>
#include <vector>

#include "core/duration.h"

namespace tvx::linkui {

// The ports of the PC program, forwarded to the same numbers on 127.0.0.1.
std::vector<int> scalePorts();

// GET /api/scala on every port at once; the first `percento` above 0 wins, 0 when none
// answers one within `timeout`.
int SessionScale(const std::string& host, const std::vector<int>& ports, Duration timeout);
inline int SessionScale(Duration timeout) { return SessionScale("127.0.0.1", scalePorts(), timeout); }

// The `percento` of an answer body, 0 when it is not JSON of that form.
int scaleFromBody(const std::string& body);

}  // namespace tvx::linkui
