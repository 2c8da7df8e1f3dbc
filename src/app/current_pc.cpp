#include "app/current_pc.h"

#include <mutex>

namespace tvx::app {
namespace {
// Written by the PC choice on the window's thread and read by the flows on their own tasks.
std::mutex mu;
std::string current;
}  // namespace

std::string currentPC() {
  std::lock_guard lock(mu);
  return current;
}

void setCurrentPC(std::string name) {
  std::lock_guard lock(mu);
  current = std::move(name);
}

}  // namespace tvx::app
