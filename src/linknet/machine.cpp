/*
 * Converts a Machine to and from JSON; the free functions, which nlohmann's library finds by
 * overload, forward to the members.
 */
#include "linknet/machine.h"

namespace tvx::linknet {

json::Json Machine::toJson() const { return json::encode(*this); }

Machine Machine::fromJson(const json::Json& j) {
  Machine m;
  json::decode(j, m);
  return m;
}

void to_json(json::Json& j, const Machine& m) { j = m.toJson(); }
void from_json(const json::Json& j, Machine& m) { m = Machine::fromJson(j); }

}  // namespace tvx::linknet
