#pragma once
#include <string>

#include "linknet/node.h"

namespace tvx::linknet {

// The lower-cased first label of the peer's name in the mesh, or of its host name when the
// mesh gave it no name: the name the app knows a PC by.
std::string peerShortName(const Peer& peer);

// The lower-cased first label of a host name, white space trimmed.
std::string firstLabel(const std::string& name);

}  // namespace tvx::linknet
