#include "linkui/presence_text.h"

#include "linkui/lookup.h"

namespace tvx::linkui {

std::string PresenceText(const linknet::Machine& m, const texts::Texts& t) {
  if (!m.Online) return {};
  if (m.State == "nobody" || m.State == "locked" || m.State == "away") return textOf(t, "pc_free");
  if (m.State != "console" && m.State != "remote") return {};
  std::string s = textOf(t, "pc_working");
  // Only the first placeholder: a user name holding "%s" must not be filled in again.
  auto at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, m.User.empty() ? textOf(t, "pc_someone") : m.User);
  return s;
}

}  // namespace tvx::linkui
