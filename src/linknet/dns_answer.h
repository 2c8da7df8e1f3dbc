#pragma once
// The in-process name server: answers A and AAAA questions from lookupName, so resolvers that
// only speak DNS (the stub resolver, the HTTP client through it) find the built-in addresses.
#include <optional>
#include <string>
#include <string_view>

#include "linknet/node.h"
#include "linknet/socket.h"

namespace tvx::linknet {

// The response to one query message, or none when the query cannot be read or the response
// cannot be built. Survives any bytes.
std::optional<std::string> answerName(std::string_view query);
// The same with the lookup given, in place of lookupName.
std::optional<std::string> answerName(std::string_view query, const LookupFn& lookup);

// Serves one stream connection, each message behind its 2-byte big-endian length, until a read,
// a query or a write fails; then closes it.
void answerNames(Socket conn);
void answerNames(Socket conn, const LookupFn& lookup);

}  // namespace tvx::linknet
