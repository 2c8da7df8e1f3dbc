#pragma once
// The knock at a PC before its desktop opens: who knocks and from where, and the PC's answer.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/duration.h"
#include "core/error.h"

namespace tvx::linkknock {

// The PC's reply; every failure to get one reads as "come in".
struct Answer {
  bool enter = true;
  int minutes = 0;
  std::string who;  // who is at the keyboard
  std::optional<Error> err;
};

// {"chi":..,"da":..} with "insisti":true only when insisting, no white space.
std::string requestBody(const std::string& who, const std::string& from, bool insist);
// The body of a 200 answer; an error when it is not an object of the expected member types.
Result<Answer> decodeAnswer(const std::string& body);

// POST base + "/api/bussa", 25 s for the whole exchange, ended at once by `stop`.
Answer KnockWith(const std::string& base, const std::string& who, const std::string& from, bool insist,
                 std::stop_token stop = {});

// KnockWith on a task of its own; when no answer came within `patience` (1.5 s), `slow` runs
// once and the wait goes on without a further limit, until the answer or `stop`.
Answer KnockQuietlyWith(const std::string& base, const std::string& who, const std::string& from, bool insist,
                        const std::function<void()>& slow, Duration patience = std::chrono::milliseconds(1500),
                        std::stop_token stop = {});

}  // namespace tvx::linkknock
