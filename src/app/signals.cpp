#include "app/signals.h"

namespace tvx::app {

// Never destroyed: tasks still blocked on them at exit must not see a dead queue.
Queue<bool>& signedInSignal() {
  static auto* q = new Queue<bool>(1);
  return *q;
}

Queue<std::string>& chosenPCQueue() {
  static auto* q = new Queue<std::string>(1);
  return *q;
}

Queue<bool>& knockAgainSignal() {
  static auto* q = new Queue<bool>(1);
  return *q;
}

}  // namespace tvx::app
