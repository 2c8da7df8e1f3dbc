/*
 * Stamps and checks the two MACs that end a handshake message and runs the cookie exchange between
 * its two sides. CookieJar::stamp writes both MACs and keeps the MAC1 it wrote;
 * CookieChecker::makeReply seals a cookie bound to that MAC1, and consumeReply opens it, so later
 * stamps can key MAC2 with it. The checker stores no cookie: mac2Valid derives it again from the
 * source address and the current secret.
 */
#include "linknet/wireguard/cookie.h"

#include <cstring>

namespace tvx::linknet::wg {

Key mac1Key(const Key& publicKey) { return hash(bytes("mac1----"), bytes(publicKey)); }
Key cookieKey(const Key& publicKey) { return hash(bytes("cookie--"), bytes(publicKey)); }

// A 148-byte message has MAC1 at 116 and MAC2 at 132. The subtraction is unsigned, so the message
// must have at least 32 bytes.
std::size_t mac1Offset(std::size_t messageSize) { return messageSize - 2 * sizeof(Mac); }

void stampMacs(std::span<std::uint8_t> m, const Key& peerMac1Key, const std::optional<Mac>& cookie) {
  std::size_t at = mac1Offset(m.size());
  Mac m1 = mac(bytes(peerMac1Key), Bytes(m.data(), at));
  std::memcpy(&m[at], m1.data(), m1.size());
  Mac m2{};
  // MAC2 covers MAC1 too, so MAC1 has to be in the message by now.
  if (cookie) m2 = mac(Bytes(cookie->data(), cookie->size()), Bytes(m.data(), at + sizeof(Mac)));
  std::memcpy(&m[at + sizeof(Mac)], m2.data(), m2.size());
}

bool mac1Valid(Bytes m, const Key& ownMac1Key) {
  if (m.size() < 2 * sizeof(Mac)) return false;
  std::size_t at = mac1Offset(m.size());
  Mac want = mac(bytes(ownMac1Key), m.first(at));
  return sameBytes(want.data(), &m[at], want.size());
}

CookieChecker::CookieChecker(const Key& ownPublicKey) : cookieKey_(cookieKey(ownPublicKey)) {}

Mac CookieChecker::cookieFor(Bytes source, Clock::time_point now) {
  // A new secret ends the cookies made from the old one: a cookie handed out when the secret is
  // 119 s old holds for about one second.
  if (!secretBorn_ || now - *secretBorn_ >= cookieLifetime) {
    randomBytes(secret_.data(), secret_.size());
    secretBorn_ = now;
  }
  return mac(bytes(secret_), source);
}

bool CookieChecker::mac2Valid(Bytes m, Bytes source, Clock::time_point now) {
  if (m.size() < 2 * sizeof(Mac)) return false;
  Mac c = cookieFor(source, now);
  std::size_t at = mac1Offset(m.size()) + sizeof(Mac);
  Mac want = mac(Bytes(c.data(), c.size()), m.first(at));
  return sameBytes(want.data(), &m[at], want.size());
}

CookieReply CookieChecker::makeReply(Bytes m, Bytes source, Clock::time_point now) {
  CookieReply r{};
  r[0] = static_cast<std::uint8_t>(MessageType::cookieReply);
  // Both handshake messages carry the sender's index right after the type.
  std::memcpy(&r[cookie::receiver], &m[4], 4);
  randomBytes(&r[cookie::nonce], 24);
  Mac c = cookieFor(source, now);
  // MAC1 goes in as associated data, so the reply opens only against the message it answers.
  xseal(cookieKey_, &r[cookie::nonce], Bytes(c.data(), c.size()), m.subspan(mac1Offset(m.size()), sizeof(Mac)),
        &r[cookie::encryptedCookie]);
  return r;
}

CookieJar::CookieJar(const Key& peerPublicKey) : mac1Key_(mac1Key(peerPublicKey)), cookieKey_(cookieKey(peerPublicKey)) {}

void CookieJar::stamp(std::span<std::uint8_t> m, Clock::time_point now) {
  std::optional<Mac> c;
  // Age counts from the reply's arrival; at exactly 120 s the cookie is left out and MAC2 becomes
  // zeros.
  if (cookie_ && now - cookieBorn_ < cookieLifetime) c = cookie_;
  stampMacs(m, mac1Key_, c);
  Mac sent{};
  std::memcpy(sent.data(), &m[mac1Offset(m.size())], sent.size());
  lastMac1_ = sent;
}

bool CookieJar::consumeReply(Bytes r, Clock::time_point now) {
  if (classify(r) != MessageType::cookieReply || !lastMac1_) return false;
  Mac c{};
  if (!xopen(cookieKey_, &r[cookie::nonce], r.subspan(cookie::encryptedCookie, sizeof(Mac) + aeadTag),
             Bytes(lastMac1_->data(), lastMac1_->size()), c.data())) {
    // lastMac1_ stays set, so a forged reply does not use up the wait for the real one.
    return false;
  }
  cookie_ = c;
  cookieBorn_ = now;
  // One reply per message: a second copy of it brings nothing new.
  lastMac1_.reset();
  return true;
}

}  // namespace tvx::linknet::wg
