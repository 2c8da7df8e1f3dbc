#pragma once
// The running app's queues through which its tasks wake each other; none blocks a sender.
#include <string>

#include "core/sync.h"

namespace tvx::app {

// One event when a sign-in succeeded; the connection flow waits on it.
Queue<bool>& signedInSignal();
// The PC that the user or a desktop request chose; the PC choice waits on it.
Queue<std::string>& chosenPCQueue();
// The page's "knock again" button.
Queue<bool>& knockAgainSignal();

}  // namespace tvx::app
