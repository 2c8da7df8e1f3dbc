#pragma once
// The page on which the user picks one of the office PCs.
#include <string>
#include <string_view>
#include <vector>

#include "linknet/machine.h"
#include "texts/texts.h"

namespace tvx::linkui {

// A complete HTML document: one button per PC in the list's order, Next (enabled once a PC is
// selected) and, when there is a current PC, Back to it. `current` and `selected` may be empty;
// the language picker shows `chosen`.
std::string ChoicePage(std::string_view logoDataURL, const std::vector<linknet::Machine>& pcs, std::string_view current,
                       std::string_view selected, const texts::Texts& t, std::string_view chosen);

}  // namespace tvx::linkui
