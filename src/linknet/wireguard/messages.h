#pragma once
// The four messages of the WireGuard protocol as they travel in UDP datagrams, and the parser
// that tells them apart before anything is decrypted.
#include <cstddef>
#include <cstdint>

#include "linknet/wireguard/crypto.h"

namespace tvx::linknet::wg {

enum class MessageType : std::uint8_t { none = 0, initiation = 1, response = 2, cookieReply = 3, transport = 4 };

inline constexpr std::size_t initiationSize = 148;
inline constexpr std::size_t responseSize = 92;
inline constexpr std::size_t cookieReplySize = 64;
inline constexpr std::size_t transportHeaderSize = 16;
inline constexpr std::size_t transportMinSize = transportHeaderSize + aeadTag;

// Offsets inside the messages.
namespace initiation {
inline constexpr std::size_t sender = 4, ephemeral = 8, encryptedStatic = 40, encryptedTimestamp = 88, mac1 = 116,
                             mac2 = 132;
}
namespace response {
inline constexpr std::size_t sender = 4, receiver = 8, ephemeral = 12, encryptedNothing = 44, mac1 = 60, mac2 = 76;
}
namespace cookie {
inline constexpr std::size_t receiver = 4, nonce = 8, encryptedCookie = 32;
}
namespace transport {
inline constexpr std::size_t receiver = 4, counter = 8, payload = 16;
}

// The type of a datagram whose size and reserved bytes fit that type; `none` for anything else.
MessageType classify(Bytes datagram);

std::uint32_t readLe32(const std::uint8_t* p);
std::uint64_t readLe64(const std::uint8_t* p);
void writeLe32(std::uint8_t* p, std::uint32_t v);
void writeLe64(std::uint8_t* p, std::uint64_t v);

}  // namespace tvx::linknet::wg
