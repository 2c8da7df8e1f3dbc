#pragma once
// The wording of who is at a PC, for the status line of the choice page.
#include <string>

#include "linknet/machine.h"
#include "texts/texts.h"

namespace tvx::linkui {

// Empty for an offline PC, an unknown state or a key without text.
std::string PresenceText(const linknet::Machine& m, const texts::Texts& t);

}  // namespace tvx::linkui
