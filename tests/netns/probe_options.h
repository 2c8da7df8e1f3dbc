#pragma once
// What the probes' node is made from: STATE_DIR CONTROL_URL HOST_NAME on the command line and
// the office's key, for a first join, in TVX_PROBE_KEY.
#include <cstdlib>

#include "linknet/node.h"

inline tvx::linknet::NodeOptions probeOptions(char** argv) {
  tvx::linknet::NodeOptions o;
  o.stateDir = argv[1];
  o.controlURL = argv[2];
  o.hostName = argv[3];
  if (const char* key = std::getenv("TVX_PROBE_KEY")) o.authKey = key;
  return o;
}
