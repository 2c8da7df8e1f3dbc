#pragma once
// The knock before a desktop opens: ask the person at the PC, wait the minutes they ask for
// (30 s at most between knocks), and show the page who is working there.
#include <functional>
#include <stop_token>
#include <string>

#include "core/sync.h"
#include "linkknock/knock.h"

namespace tvx::app {

// The forwarded page port of the current PC.
inline constexpr const char* knockBase = "http://127.0.0.1:8765";

struct KnockParts {
  // One knock; `slow` runs when the answer is late.
  std::function<linkknock::Answer(const std::string& who, const std::string& from, bool insist,
                                  const std::function<void()>& slow)>
      knock;
  std::function<std::string()> who;   // knockerName
  std::function<std::string()> from;  // this computer's name
  std::function<void(const std::string& text)> notice;
  std::function<void(const std::string& text, const std::string& label)> noticeRetry;
  Queue<bool>* again = nullptr;  // the page's "knock again" button
  std::stop_token stop;          // the app quitting: the knock and its waits end at once
  Clock clock = realClock();
  Sleeper sleeper = realSleeper();
};

// The real knock at knockBase, the page's notice line and the app's knock-again signal.
KnockParts defaultKnockParts(std::stop_token stop = {});

// Returns once the user may go in: the PC let them in, or did not answer properly; or at once
// when `parts.stop` is requested.
void askTheKeyboard(const std::string& pc, const KnockParts& parts = defaultKnockParts());

// The page's retry button: knock again now; a token already waiting makes it a no-op.
void knockAgain(Queue<bool>& again);

// The account's name, else its e-mail address, else this computer's name.
std::string knockerName(const std::string& accountStore, const std::string& hostName);

}  // namespace tvx::app
