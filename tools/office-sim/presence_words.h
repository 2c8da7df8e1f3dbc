#pragma once
// What a demo PC's own page says about who is on it, in the page's language.
#include <string>

namespace office {

// `state` and `user` as the PC's presence port serves them; English where the page's language
// has no wording of its own.
std::string presenceWords(const std::string& lang, const std::string& state, const std::string& user);

}  // namespace office
