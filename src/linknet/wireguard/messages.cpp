/*
 * Sorts datagrams by type byte, reserved bytes and size, and converts the little-endian integers
 * in them byte by byte, whatever the host's byte order or the pointer's alignment. The read and
 * write helpers check no bounds, so callers establish the size first, as with classify.
 */
#include "linknet/wireguard/messages.h"

namespace tvx::linknet::wg {

MessageType classify(Bytes d) {
  if (d.size() < 4 || d[1] != 0 || d[2] != 0 || d[3] != 0) return MessageType::none;
  switch (d[0]) {
    case 1:
      return d.size() == initiationSize ? MessageType::initiation : MessageType::none;
    case 2:
      return d.size() == responseSize ? MessageType::response : MessageType::none;
    case 3:
      return d.size() == cookieReplySize ? MessageType::cookieReply : MessageType::none;
    case 4:
      // Only transport messages vary in length; the minimum is a header and tag around an empty
      // packet.
      return d.size() >= transportMinSize ? MessageType::transport : MessageType::none;
    default:
      return MessageType::none;
  }
}

std::uint32_t readLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t readLe64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(readLe32(p)) | static_cast<std::uint64_t>(readLe32(p + 4)) << 32;
}

void writeLe32(std::uint8_t* p, std::uint32_t v) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; i++) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void writeLe64(std::uint8_t* p, std::uint64_t v) {
  writeLe32(p, static_cast<std::uint32_t>(v));
  writeLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace tvx::linknet::wg
