#pragma once
// One office PC as the PC list and the choice page see it.
#include <string>

#include "core/json.h"
#include "core/json_record.h"

namespace tvx::linknet {

struct Machine {
  std::string Name;     // short name, lower case
  bool Online = false;  // the mesh says so, or the PC answered on its desktop port
  std::string State;    // presence state, empty until asked
  std::string User;     // presence user, empty until asked

  // {"name", "online", "state", "user"}; state and user are left out when empty.
  json::Json toJson() const;
  // Tolerant: a member of the wrong type keeps its default, anything but an object gives all defaults.
  static Machine fromJson(const json::Json& j);

  bool operator==(const Machine&) const = default;
};

inline auto jsonFields(const Machine*) {
  return std::tuple{json::field("name", &Machine::Name), json::field("online", &Machine::Online),
                    json::field("state", &Machine::State, json::Write::unlessEmpty),
                    json::field("user", &Machine::User, json::Write::unlessEmpty)};
}

// So lists of machines convert with nlohmann's own machinery.
void to_json(json::Json& j, const Machine& m);
void from_json(const json::Json& j, Machine& m);

}  // namespace tvx::linknet
