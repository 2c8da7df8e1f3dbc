// Two tunnels passing datagrams to each other on a clock the test moves.
#include "linknet/wireguard/tunnel.h"

#include <gtest/gtest.h>

#include <string>

#include "linknet/wireguard/messages.h"

namespace tvx::linknet::wg {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::uint8_t aliceAddr[] = {10, 0, 0, 1, 0x10, 0x00}, bobAddr[] = {10, 0, 0, 2, 0xca, 0x6c};

std::string text(const std::vector<std::uint8_t>& padded, std::size_t n) {
  return std::string(padded.begin(), padded.begin() + static_cast<long>(std::min(n, padded.size())));
}

MessageType typeOf(const std::vector<std::uint8_t>& d) { return classify(d); }

struct Pair {
  KeyPair aKeys = generateKeyPair(), bKeys = generateKeyPair();
  Tunnel a, b;
  Now now{Clock::time_point() + std::chrono::hours(1000), std::chrono::system_clock::now()};
  std::vector<std::vector<std::uint8_t>> atA, atB;  // IP packets delivered

  explicit Pair(seconds keepalive = seconds(0))
      : a(TunnelConfig{aKeys, bKeys.publicKey, {}, keepalive}), b(TunnelConfig{bKeys, aKeys.publicKey, {}, {}}) {}

  void advance(std::chrono::steady_clock::duration d) {
    now.mono += d;
    now.wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  // Delivers what `from` sent to the other side, and the answers back, until both are quiet.
  // `drop` loses everything in flight, as a peer that is away would.
  void deliver(TunnelOutput out, bool fromA, bool drop = false) {
    while (!out.datagrams.empty() || !out.packets.empty()) {
      auto& sink = fromA ? atA : atB;
      for (auto& p : out.packets) sink.push_back(std::move(p));
      TunnelOutput answer;
      if (!drop) {
        for (auto& d : out.datagrams) {
          (fromA ? b : a).receive(d, fromA ? Bytes(aliceAddr) : Bytes(bobAddr), now, answer);
          (fromA ? sentByA : sentByB).push_back(d);
        }
      }
      out = std::move(answer);
      fromA = !fromA;
    }
  }
  void sendFromA(const std::string& s) {
    TunnelOutput out;
    a.send(bytes(s), now, out);
    deliver(std::move(out), true);
  }
  void sendFromB(const std::string& s) {
    TunnelOutput out;
    b.send(bytes(s), now, out);
    deliver(std::move(out), false);
  }
  // Ticks both sides every 250 ms through `d`, delivering or losing what they send.
  void run(std::chrono::steady_clock::duration d, bool drop = false) {
    for (auto end = now.mono + d; now.mono < end;) {
      advance(milliseconds(250));
      TunnelOutput oa, ob;
      a.tick(now, oa);
      ticksFromA += oa.datagrams.size();
      for (auto& dg : oa.datagrams) tickTypesA.push_back(typeOf(dg));
      deliver(std::move(oa), true, drop);
      b.tick(now, ob);
      deliver(std::move(ob), false, drop);
    }
  }
  std::vector<std::vector<std::uint8_t>> sentByA, sentByB;
  std::size_t ticksFromA = 0;
  std::vector<MessageType> tickTypesA;
};

TEST(WireGuardTunnel, TheFirstPacketWaitsForTheHandshakeAndTheResponderWaitsForKeyConfirmation) {
  Pair p;
  TunnelOutput out;
  p.a.send(bytes("first"), p.now, out);
  ASSERT_EQ(out.datagrams.size(), 1u);
  EXPECT_EQ(typeOf(out.datagrams[0]), MessageType::initiation);
  EXPECT_FALSE(p.a.established(p.now));

  // The responder answers, but may not send under the new keys before it hears under them.
  TunnelOutput atB;
  p.b.receive(out.datagrams[0], aliceAddr, p.now, atB);
  ASSERT_EQ(atB.datagrams.size(), 1u);
  EXPECT_EQ(typeOf(atB.datagrams[0]), MessageType::response);
  EXPECT_FALSE(p.b.established(p.now));

  TunnelOutput atA;
  p.a.receive(atB.datagrams[0], bobAddr, p.now, atA);
  ASSERT_EQ(atA.datagrams.size(), 1u);  // the queued packet, which also confirms the keys
  EXPECT_EQ(typeOf(atA.datagrams[0]), MessageType::transport);
  EXPECT_TRUE(p.a.established(p.now));

  TunnelOutput delivered;
  p.b.receive(atA.datagrams[0], aliceAddr, p.now, delivered);
  ASSERT_EQ(delivered.packets.size(), 1u);
  EXPECT_EQ(text(delivered.packets[0], 5), "first");
  EXPECT_TRUE(p.b.established(p.now));
  ASSERT_TRUE(p.b.lastHandshake());

  p.sendFromB("reply");
  ASSERT_EQ(p.atA.size(), 1u);
  EXPECT_EQ(text(p.atA[0], 5), "reply");
}

TEST(WireGuardTunnel, AnUnansweredInitiationIsRetriedEveryFiveSecondsForNinetyThenGivenUp) {
  Pair p;
  TunnelOutput out;
  p.a.send(bytes("lost"), p.now, out);
  p.deliver(std::move(out), true, /*drop=*/true);
  p.run(seconds(89), /*drop=*/true);
  // 89 s of retries after the first: one every 5 s.
  EXPECT_EQ(p.ticksFromA, 17u);
  for (auto t : p.tickTypesA) EXPECT_EQ(t, MessageType::initiation);
  EXPECT_TRUE(p.a.handshaking());
  p.run(seconds(10), /*drop=*/true);
  EXPECT_FALSE(p.a.handshaking());
  std::size_t after = p.ticksFromA;
  p.run(seconds(30));
  EXPECT_EQ(p.ticksFromA, after) << "nothing is sent once the attempt is given up";
  // The packet that waited was dropped with the attempt; a new one starts afresh.
  p.sendFromA("new");
  ASSERT_EQ(p.atB.size(), 1u);
  EXPECT_EQ(text(p.atB[0], 3), "new");
}

TEST(WireGuardTunnel, TheInitiatorRekeysAfterTwoMinutesAndPacketsUnderTheOldKeysStillArrive) {
  Pair p;
  p.sendFromA("one");
  auto firstHandshake = *p.a.lastHandshake();
  // A packet sealed under the first keys but delivered after the rekey.
  TunnelOutput late;
  p.advance(rekeyAfterTime);
  p.a.send(bytes("late"), p.now, late);
  ASSERT_EQ(late.datagrams.size(), 2u);
  EXPECT_EQ(typeOf(late.datagrams[0]), MessageType::transport);
  EXPECT_EQ(typeOf(late.datagrams[1]), MessageType::initiation);
  TunnelOutput handshakeOnly;
  handshakeOnly.datagrams.push_back(late.datagrams[1]);
  p.deliver(std::move(handshakeOnly), true);
  EXPECT_GT(*p.a.lastHandshake(), firstHandshake);
  TunnelOutput delivered;
  p.b.receive(late.datagrams[0], aliceAddr, p.now, delivered);
  ASSERT_EQ(delivered.packets.size(), 1u);
  EXPECT_EQ(text(delivered.packets[0], 4), "late");
}

TEST(WireGuardTunnel, KeysOlderThanThreeMinutesCarryNothing) {
  Pair p;
  p.sendFromA("one");
  p.sendFromB("two");
  p.advance(rejectAfterTime);
  EXPECT_FALSE(p.a.established(p.now));
  EXPECT_FALSE(p.b.established(p.now));
  TunnelOutput out;
  p.b.send(bytes("three"), p.now, out);
  ASSERT_EQ(out.datagrams.size(), 1u);
  EXPECT_EQ(typeOf(out.datagrams[0]), MessageType::initiation) << "the packet waits for new keys";
  p.deliver(std::move(out), false);
  ASSERT_EQ(p.atA.size(), 2u);
  EXPECT_EQ(text(p.atA[1], 5), "three");
}

TEST(WireGuardTunnel, KeepAlivesFollowTheTimers) {
  {
    // Data received and nothing sent back for 10 s brings a keep-alive.
    Pair p;
    p.sendFromA("ping");
    std::size_t before = p.sentByB.size();
    p.run(seconds(9));
    EXPECT_EQ(p.sentByB.size(), before);
    p.run(seconds(2));
    ASSERT_EQ(p.sentByB.size(), before + 1);
    EXPECT_EQ(p.sentByB.back().size(), transportMinSize);
  }
  {
    // Data sent and nothing heard for 15 s starts a new handshake.
    Pair p;
    p.sendFromA("ping");
    p.run(seconds(1));
    TunnelOutput out;
    p.a.send(bytes("into the void"), p.now, out);
    p.deliver(std::move(out), true, /*drop=*/true);
    p.tickTypesA.clear();
    p.run(seconds(14), /*drop=*/true);
    EXPECT_TRUE(p.tickTypesA.empty());
    p.run(seconds(2), /*drop=*/true);
    ASSERT_FALSE(p.tickTypesA.empty());
    EXPECT_EQ(p.tickTypesA.front(), MessageType::initiation);
  }
  {
    // A persistent keep-alive goes out on its interval even with no traffic.
    Pair p(seconds(25));
    p.sendFromA("hello");
    p.tickTypesA.clear();
    p.run(seconds(60));
    ASSERT_EQ(p.tickTypesA.size(), 2u);
    for (auto t : p.tickTypesA) EXPECT_EQ(t, MessageType::transport);
  }
}

TEST(WireGuardTunnel, AReplayedTransportPacketIsDroppedUnderOldAndNewKeysAndWakesNoTimer) {
  Pair p;
  p.sendFromA("one");
  const auto one = p.sentByA.back();
  ASSERT_EQ(typeOf(one), MessageType::transport);
  auto replay = [&](const std::vector<std::uint8_t>& d) {
    TunnelOutput out;
    p.b.receive(d, aliceAddr, p.now, out);
    return out.datagrams.size() + out.packets.size();
  };
  EXPECT_EQ(replay(one), 0u);
  // Once the passive keep-alive has gone, a replayed packet is no data that wants one.
  p.run(seconds(11));
  std::size_t quiet = p.sentByB.size();
  EXPECT_EQ(replay(one), 0u);
  p.run(seconds(11));
  EXPECT_EQ(p.sentByB.size(), quiet) << "the replay was taken for data received";

  // After a rekey the old keys' packets and the new keys' are each taken once.
  p.advance(rekeyAfterTime);
  p.sendFromA("two");
  p.sendFromA("three");
  const auto three = p.sentByA.back();
  EXPECT_EQ(replay(one), 0u);
  EXPECT_EQ(replay(three), 0u);
  ASSERT_EQ(p.atB.size(), 3u);
  EXPECT_EQ(text(p.atB[2], 5), "three");
}

TEST(WireGuardTunnel, AnInitiationFromAnUnknownKeyOrAReplayedOneIsNotAnswered) {
  Pair p;
  KeyPair stranger = generateKeyPair();
  Tunnel intruder(TunnelConfig{stranger, p.bKeys.publicKey, {}, {}});
  TunnelOutput out;
  intruder.send(bytes("let me in"), p.now, out);
  ASSERT_EQ(out.datagrams.size(), 1u);
  TunnelOutput answer;
  p.b.receive(out.datagrams[0], aliceAddr, p.now, answer);
  EXPECT_TRUE(answer.datagrams.empty());

  TunnelOutput first;
  p.a.send(bytes("x"), p.now, first);
  TunnelOutput r1, r2;
  p.b.receive(first.datagrams[0], aliceAddr, p.now, r1);
  EXPECT_EQ(r1.datagrams.size(), 1u);
  p.advance(seconds(1));
  p.b.receive(first.datagrams[0], aliceAddr, p.now, r2);
  EXPECT_TRUE(r2.datagrams.empty()) << "a captured initiation sent again";
}

TEST(WireGuardTunnel, UnderLoadAnInitiationNeedsTheCookieOfItsAddress) {
  Pair p;
  // Initiations from the attacker's address flood the responder; they open nothing, but they
  // cost it, so it asks for cookies.
  TunnelOutput flood;
  Tunnel(TunnelConfig{generateKeyPair(), p.bKeys.publicKey, {}, {}}).send(bytes("x"), p.now, flood);
  for (int i = 0; i < Tunnel::loadLimit; i++) {
    TunnelOutput ignored;
    p.b.receive(flood.datagrams[0], bobAddr, p.now, ignored);
  }
  TunnelOutput out;
  p.a.send(bytes("real"), p.now, out);
  TunnelOutput reply;
  p.b.receive(out.datagrams[0], aliceAddr, p.now, reply);
  ASSERT_EQ(reply.datagrams.size(), 1u);
  ASSERT_EQ(typeOf(reply.datagrams[0]), MessageType::cookieReply);
  TunnelOutput none;
  p.a.receive(reply.datagrams[0], bobAddr, p.now, none);
  EXPECT_TRUE(none.datagrams.empty());
  // The retry carries the cookie and is answered.
  p.run(seconds(6));
  ASSERT_EQ(p.atB.size(), 1u);
  EXPECT_EQ(text(p.atB[0], 4), "real");
}

TEST(WireGuardTunnel, GarbageAndStrayTransportPacketsCostNothingAndAreNeverAnswered) {
  Pair p;
  p.sendFromA("up");
  for (const auto& d : std::vector<std::vector<std::uint8_t>>{
           {}, {1}, {4, 0, 0, 0}, std::vector<std::uint8_t>(initiationSize, 0), std::vector<std::uint8_t>(148, 1),
           std::vector<std::uint8_t>(92, 2), std::vector<std::uint8_t>(64, 3), std::vector<std::uint8_t>(200, 4),
           std::vector<std::uint8_t>(70000, 0xff)}) {
    TunnelOutput out;
    p.b.receive(d, aliceAddr, p.now, out);
    EXPECT_TRUE(out.datagrams.empty() && out.packets.empty()) << d.size();
  }
  // A transport packet that was already taken.
  TunnelOutput again;
  p.b.receive(p.sentByA.back(), aliceAddr, p.now, again);
  EXPECT_TRUE(again.packets.empty());
}

}  // namespace
}  // namespace tvx::linknet::wg
