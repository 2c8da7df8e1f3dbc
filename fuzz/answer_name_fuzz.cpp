// Queries reach the in-process name server from any resolver in the process, so no byte
// sequence may crash it, and whatever it answers must be a well-formed response to the same ID.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "linknet/dns_answer.h"
#include "linknet/dns_message.h"
#include "linknet/lookup.h"

namespace {

// Answers by the name's length, so every path of the answer gets taken without a real lookup.
tvx::Result<tvx::linknet::Addresses> fakeLookup(tvx::linknet::Deadline, const std::string&, const std::string& name) {
  switch (name.size() % 4) {
    case 0:
      return tvx::linknet::Addresses{"192.0.2.1", "::ffff:192.0.2.2", "2001:db8::1", "not an address"};
    case 1:
      return tvx::Error("lookup: no such host", tvx::linknet::ErrNoSuchHost);
    case 2:
      return tvx::Error("lookup: i/o timeout");
    default:
      return tvx::linknet::Addresses{};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dns = tvx::linknet::dns;
  std::string_view query(reinterpret_cast<const char*>(data), size);
  auto response = tvx::linknet::answerName(query, fakeLookup);
  if (!response) return 0;
  auto m = dns::parseMessage(*response);
  if (!m || size < 2 || !m->header.response || m->questions.size() != 1) std::abort();
  if (m->header.id != ((data[0] << 8) | data[1])) std::abort();
  for (const auto& r : m->answers) {
    if (r.type != m->questions[0].type || r.data.size() != (r.type == dns::typeA ? 4u : 16u)) std::abort();
  }
  return 0;
}
