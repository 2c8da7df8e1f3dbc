/*
 * Gathers the threads' stacks as text in a buffer of maxBytes, which is filled in place and then
 * cut to the length used.
 */
#include "platform/thread_stacks.h"

#include "platform/linux/safe_stacks.h"

namespace tvx::platform {

std::string threadStacks(const StackLimits& limits) {
  stacks::prepare();
  std::string buf(limits.maxBytes, '\0');
  stacks::SafeOut out(buf.data(), buf.size());
  stacks::writeAllStacks(out, nullptr, "",
                         {static_cast<long>(limits.perThread.count()), static_cast<long>(limits.overall.count())});
  buf.resize(out.used());
  return buf;
}

}  // namespace tvx::platform
