// The handshake and first transport packet against values computed independently
// (make_vectors.py over libsodium's Python binding and hashlib's BLAKE2s).
#include "linknet/wireguard/handshake.h"

#include <gtest/gtest.h>

#include <chrono>

#include "linknet/wireguard/cookie.h"
#include "linknet/wireguard/transport.h"
#include "test_keys.h"

namespace tvx::linknet::wg {
namespace {

using namespace testing;

// The time is whole seconds plus nanoseconds since the epoch of system_clock. The sum counts
// nanoseconds, so this compiles only where system_clock ticks at least that finely.
Timestamp vectorTime() {
  return tai64n(std::chrono::system_clock::time_point(std::chrono::seconds(vectors::timestampSeconds) +
                                                      std::chrono::nanoseconds(vectors::timestampNanos)));
}

std::vector<std::uint8_t> asVec(Bytes b) { return std::vector<std::uint8_t>(b.begin(), b.end()); }

// What both sides hold once the response is made. Only the responder has transport keys by then;
// the initiator's come from consumeResponse(), which the tests call themselves on initiatorState.
struct Exchange {
  HandshakeState initiatorState, responderState;
  Initiation initiation{};
  Response response{};
  TransportKeys responderKeys;
};

// Plays the handshake with the ephemeral keys, indices and timestamp of the vectors, so the output
// bytes are reproducible. The order matters: consumeInitiation() fills the responderState that
// createResponse() continues from, and createResponse() already yields the responder's transport
// keys. Failures are reported with EXPECT, as ASSERT needs a function that returns void.
Exchange runVectorHandshake() {
  Exchange x;
  auto init = createInitiation(initiatorStatics(), keyPairFrom(key(vectors::initiatorEphemeral)),
                               vectors::initiatorIndex, vectorTime(), x.initiatorState);
  EXPECT_TRUE(init);
  x.initiation = *init;
  // MAC1 is keyed by the public key of the receiver: the responder's here, the initiator's for the
  // response below. With no cookie MAC2 stays zero, as in the vectors.
  stampMacs(x.initiation, mac1Key(responderKeys().publicKey), std::nullopt);
  EXPECT_TRUE(consumeInitiation(responderKeys(), x.initiation, x.responderState));
  auto resp = createResponse(responderStatics(), keyPairFrom(key(vectors::responderEphemeral)),
                             vectors::responderIndex, x.responderState, x.responderKeys);
  EXPECT_TRUE(resp);
  x.response = *resp;
  stampMacs(x.response, mac1Key(initiatorKeys().publicKey), std::nullopt);
  return x;
}

TEST(WireGuardHandshake, TimestampIsTai64n) {
  EXPECT_EQ(asVec(vectorTime()), vec(vectors::timestamp));
}

TEST(WireGuardHandshake, MessagesAndKeysMatchTheIndependentComputation) {
  Exchange x = runVectorHandshake();
  EXPECT_EQ(asVec(x.initiation), vec(vectors::initiation));
  EXPECT_EQ(asVec(x.response), vec(vectors::response));

  HandshakeState responder;
  auto got = consumeInitiation(responderKeys(), vec(vectors::initiation), responder);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->peerPublic, initiatorKeys().publicKey);
  EXPECT_EQ(asVec(got->timestamp), vec(vectors::timestamp));

  auto keys = consumeResponse(initiatorStatics(), vec(vectors::response), x.initiatorState);
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->initiator);
  EXPECT_EQ(keys->send, key(vectors::initiatorSend));
  EXPECT_EQ(keys->receive, key(vectors::initiatorReceive));
  EXPECT_EQ(keys->remoteIndex, vectors::responderIndex);
  // One side's sending key is the other's receiving key, so the same two vector keys are expected
  // here in swapped order.
  EXPECT_EQ(x.responderKeys.send, key(vectors::initiatorReceive));
  EXPECT_EQ(x.responderKeys.receive, key(vectors::initiatorSend));
  EXPECT_EQ(x.responderKeys.remoteIndex, vectors::initiatorIndex);

  Keypair initiator(*keys, Keypair::Clock::now());
  // The counter is part of the packet, so the bytes match the vector only while this is the first
  // packet the keypair seals.
  auto sealed = initiator.seal(vec(vectors::payload));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, vec(vectors::transport));

  Keypair responderPair(x.responderKeys, Keypair::Clock::now());
  auto opened = responderPair.open(vec(vectors::transport));
  ASSERT_TRUE(opened);
  // The 20 payload bytes come back padded to a multiple of 16, here 32; open() does not strip the
  // padding.
  ASSERT_EQ(opened->size(), 32u);
  EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->begin() + 20), vec(vectors::payload));
}

// The offsets hit the first and last byte of each field: 32 bytes of ephemeral key, 48 of
// encrypted static key (32 and a 16-byte tag) and 28 of encrypted timestamp (12 and a tag).
TEST(WireGuardHandshake, AnAlteredInitiationIsRefused) {
  // Every byte from the ephemeral key to the end of the timestamp is authenticated.
  for (std::size_t at : {initiation::ephemeral, initiation::ephemeral + 31, initiation::encryptedStatic,
                         initiation::encryptedStatic + 47, initiation::encryptedTimestamp,
                         initiation::encryptedTimestamp + 27}) {
    auto m = vec(vectors::initiation);
    m[at] ^= 0x01;
    HandshakeState st;
    EXPECT_FALSE(consumeInitiation(responderKeys(), m, st)) << at;
  }
  // An initiation meant for another key does not open.
  HandshakeState st;
  EXPECT_FALSE(consumeInitiation(generateKeyPair(), vec(vectors::initiation), st));
}

// All four calls share one initiatorState, so the last succeeds only if a refused response leaves
// that state usable. Otherwise a single forged datagram could end a handshake.
TEST(WireGuardHandshake, AForgedResponseLeavesTheHandshakeOpenForTheRealOne) {
  Exchange x = runVectorHandshake();
  auto forged = vec(vectors::response);
  forged[response::encryptedNothing] ^= 0x80;
  EXPECT_FALSE(consumeResponse(initiatorStatics(), forged, x.initiatorState));
  auto otherIndex = vec(vectors::response);
  otherIndex[response::receiver] ^= 0x01;
  EXPECT_FALSE(consumeResponse(initiatorStatics(), otherIndex, x.initiatorState));
  // A responder that does not share the key cannot answer.
  Statics wrongPsk = initiatorStatics();
  wrongPsk.presharedKey[0] ^= 1;
  EXPECT_FALSE(consumeResponse(wrongPsk, vec(vectors::response), x.initiatorState));
  EXPECT_TRUE(consumeResponse(initiatorStatics(), vec(vectors::response), x.initiatorState));
}

TEST(WireGuardHandshake, APeerKeyWithoutASharedSecretMakesNoInitiation) {
  Statics s = initiatorStatics();
  s.peerPublic = Key{};  // a point of small order: every shared secret with it is zero
  HandshakeState st;
  EXPECT_FALSE(createInitiation(s, generateKeyPair(), 1, vectorTime(), st));
}

TEST(WireGuardHandshake, FreshKeysShakeHandsBothWays) {
  Statics a{generateKeyPair(), {}, {}}, b{generateKeyPair(), {}, {}};
  a.peerPublic = b.local.publicKey;
  b.peerPublic = a.local.publicKey;
  HandshakeState sa, sb;
  auto init = createInitiation(a, generateKeyPair(), 7, tai64n(std::chrono::system_clock::now()), sa);
  ASSERT_TRUE(init);
  // The responder learns the caller's key from the message itself; b.peerPublic comes into play
  // only with createResponse(). No stampMacs() call is made here, so the handshake functions have
  // to work without it.
  auto got = consumeInitiation(b.local, *init, sb);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->peerPublic, a.local.publicKey);
  TransportKeys kb;
  auto resp = createResponse(b, generateKeyPair(), 9, sb, kb);
  ASSERT_TRUE(resp);
  auto ka = consumeResponse(a, *resp, sa);
  ASSERT_TRUE(ka);
  Keypair pa(*ka, Keypair::Clock::now()), pb(kb, Keypair::Clock::now());
  auto toB = pa.seal(bytes("hello"));
  // pb seals before it has opened anything. A keypair allows that; holding back until the
  // initiator has been heard is up to the Tunnel.
  auto toA = pb.seal(bytes("hi"));
  ASSERT_TRUE(toB && toA);
  auto atB = pb.open(*toB);
  auto atA = pa.open(*toA);
  ASSERT_TRUE(atB && atA);
  EXPECT_EQ(std::string(atB->begin(), atB->begin() + 5), "hello");
  EXPECT_EQ(std::string(atA->begin(), atA->begin() + 2), "hi");
}

}  // namespace
}  // namespace tvx::linknet::wg
