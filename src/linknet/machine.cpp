#include "linknet/machine.h"

namespace tvx::linknet {

json::Json Machine::toJson() const {
  json::Json j = json::Json::object();
  j["name"] = Name;
  j["online"] = Online;
  if (!State.empty()) j["state"] = State;
  if (!User.empty()) j["user"] = User;
  return j;
}

Machine Machine::fromJson(const json::Json& j) {
  Machine m;
  json::read(j, "name", m.Name);
  json::read(j, "online", m.Online);
  json::read(j, "state", m.State);
  json::read(j, "user", m.User);
  return m;
}

void to_json(json::Json& j, const Machine& m) { j = m.toJson(); }
void from_json(const json::Json& j, Machine& m) { m = Machine::fromJson(j); }

}  // namespace tvx::linknet
