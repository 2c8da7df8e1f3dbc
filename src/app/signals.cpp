#include "app/signals.h"

#include "app/context.h"

namespace tvx::app {

// The context holds them for as long as the running app lasts.
Queue<bool>& signedInSignal() { return app()->signedIn; }
Queue<std::string>& chosenPCQueue() { return app()->chosenPC; }
Queue<bool>& knockAgainSignal() { return app()->knockAgain; }

}  // namespace tvx::app
