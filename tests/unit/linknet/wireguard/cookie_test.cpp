// MAC1, MAC2 and cookie replies between an initiator and a responder under load.
#include "linknet/wireguard/cookie.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "test_keys.h"

namespace tvx::linknet::wg {
namespace {

using namespace testing;
using std::chrono::seconds;

// Zeroes both MACs in one go: MAC1 and MAC2 are 16 bytes each and adjacent, so 32 bytes from mac1
// reach the end of MAC2. stamp() has to fill them again before the message can equal the vector.
std::vector<std::uint8_t> initiationWithoutMacs() {
  auto m = vec(vectors::initiation);
  std::memset(&m[initiation::mac1], 0, 32);
  return m;
}

Mac macAt(const std::vector<std::uint8_t>& m, std::size_t at) {
  Mac out{};
  std::memcpy(out.data(), &m[at], out.size());
  return out;
}

TEST(WireGuardCookie, ACookieReplyFromTheIndependentComputationIsTakenAndUsed) {
  const auto now = Clock::now();
  CookieJar jar(responderKeys().publicKey);
  auto m = initiationWithoutMacs();
  jar.stamp(m, now);
  EXPECT_EQ(m, vec(vectors::initiation));  // MAC2 is zero without a cookie
  // The reply is sealed against the MAC1 of the message it answers, so it opens only after the
  // stamp above has given the jar that MAC1.
  ASSERT_TRUE(jar.consumeReply(vec(vectors::cookieReply), now));
  jar.stamp(m, now + seconds(1));
  EXPECT_EQ(macAt(m, initiation::mac2), key16(vectors::initiationMac2));
}

TEST(WireGuardCookie, AReplyIsTakenOnlyForTheMessageItAnswers) {
  const auto now = Clock::now();
  CookieJar jar(responderKeys().publicKey);
  EXPECT_FALSE(jar.consumeReply(vec(vectors::cookieReply), now)) << "nothing was sent";
  auto m = initiationWithoutMacs();
  m[initiation::sender] ^= 1;  // another message, so another MAC1
  jar.stamp(m, now);
  EXPECT_FALSE(jar.consumeReply(vec(vectors::cookieReply), now));
  // Stamping the unaltered message makes its MAC1 the one the jar expects an answer to, in place
  // of the altered message's.
  jar.stamp(m = initiationWithoutMacs(), now);
  auto bad = vec(vectors::cookieReply);
  bad[cookie::encryptedCookie + 3] ^= 4;
  // A reply that fails to open must leave the awaited MAC1 in place, or the genuine reply that
  // follows would be refused too.
  EXPECT_FALSE(jar.consumeReply(bad, now));
  EXPECT_TRUE(jar.consumeReply(vec(vectors::cookieReply), now));
  EXPECT_FALSE(jar.consumeReply(vec(vectors::cookieReply), now)) << "a second copy";
}

TEST(WireGuardCookie, ACookieExpiresAfterTwoMinutes) {
  const auto now = Clock::now();
  CookieJar jar(responderKeys().publicKey);
  auto m = initiationWithoutMacs();
  jar.stamp(m, now);
  ASSERT_TRUE(jar.consumeReply(vec(vectors::cookieReply), now));
  // The limit is exclusive: with a lifetime of 120 s the cookie still makes a MAC2 at 119 s, and
  // at exactly 120 s stamp() writes zeros over the old one.
  jar.stamp(m, now + cookieLifetime - seconds(1));
  EXPECT_NE(macAt(m, initiation::mac2), Mac{});
  jar.stamp(m, now + cookieLifetime);
  EXPECT_EQ(macAt(m, initiation::mac2), Mac{});
}

TEST(WireGuardCookie, TheResponderChecksMac1AndTheCookieOfTheSendersAddress) {
  const auto now = Clock::now();
  const Key responderPublic = responderKeys().publicKey;
  EXPECT_TRUE(mac1Valid(vec(vectors::initiation), mac1Key(responderPublic)));
  EXPECT_FALSE(mac1Valid(vec(vectors::initiation), mac1Key(initiatorKeys().publicKey)));
  auto altered = vec(vectors::initiation);
  altered[initiation::encryptedTimestamp] ^= 1;
  EXPECT_FALSE(mac1Valid(altered, mac1Key(responderPublic)));

  const std::uint8_t here[] = {10, 0, 0, 2, 0xca, 0x6c}, elsewhere[] = {10, 0, 0, 3, 0xca, 0x6c};
  CookieChecker checker(responderPublic);
  CookieJar jar(responderPublic);
  auto m = initiationWithoutMacs();
  jar.stamp(m, now);
  EXPECT_FALSE(checker.mac2Valid(m, here, now));
  // The reply answers the MAC1 now in m, so this jar must have stamped m first. Taking it changes
  // only the jar; the next stamp is what puts MAC2 into m.
  ASSERT_TRUE(jar.consumeReply(checker.makeReply(m, here, now), now));
  jar.stamp(m, now);
  EXPECT_TRUE(mac1Valid(m, mac1Key(responderPublic)));
  EXPECT_TRUE(checker.mac2Valid(m, here, now + seconds(1)));
  EXPECT_FALSE(checker.mac2Valid(m, elsewhere, now + seconds(1)));
  // The secret behind the cookie changes, and an old cookie with it.
  EXPECT_FALSE(checker.mac2Valid(m, here, now + cookieLifetime + seconds(1)));
}

}  // namespace
}  // namespace tvx::linknet::wg
