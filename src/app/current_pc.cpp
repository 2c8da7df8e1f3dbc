/*
 * Reads and sets the PC name held by the installed context.
 */
#include "app/current_pc.h"

#include "app/context.h"

namespace tvx::app {

std::string currentPC() { return app()->currentPC.get(); }
void setCurrentPC(std::string name) { app()->currentPC.set(std::move(name)); }

}  // namespace tvx::app
