// Transport data: the replay window and what a keypair refuses.
#include "linknet/wireguard/transport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "linknet/wireguard/messages.h"

namespace tvx::linknet::wg {
namespace {

TEST(WireGuardReplay, EachCounterIsTakenOnceAndOnlyInsideTheWindow) {
  struct Step {
    std::uint64_t counter;
    bool taken;
  };
  const std::uint64_t w = ReplayWindow::size;
  // A counter is taken if it is new, below rejectAfterMessages and less than w behind the newest.
  // With w + 100 as the newest, 101 is w - 1 behind and passes, while 100 is exactly w behind and
  // fails. Each row starts with an empty window.
  for (auto steps : std::initializer_list<std::initializer_list<Step>>{
           {{0, true}, {0, false}, {1, true}, {1, false}},
           {{5, true}, {3, true}, {4, true}, {3, false}, {5, false}, {6, true}},
           {{w, true}, {1, true}, {0, false}},                          // 0 is w behind the newest
           {{w + 100, true}, {101, true}, {100, false}, {w + 100, false}},
           {{10, true}, {10 + 5 * w, true}, {10, false}, {10 + 4 * w, false}, {11 + 4 * w, true}},
           {{ReplayWindow::rejectAfterMessages - 1, true}, {ReplayWindow::rejectAfterMessages, false},
            {UINT64_MAX, false}},
       }) {
    ReplayWindow win;
    int i = 0;
    for (const Step& s : steps) {
      EXPECT_EQ(win.accept(s.counter), s.taken) << "step " << i << " counter " << s.counter;
      i++;
    }
  }
}

TEST(WireGuardReplay, OutOfOrderCountersAcrossTheWholeWindowAreEachTakenOnce) {
  ReplayWindow win;
  ASSERT_TRUE(win.accept(3000));
  // The lowest counter still inside is 3000 - size + 1; the arithmetic is unsigned, so size may be
  // at most 3001. The first pass spends every third counter and the second must find each of those
  // spent.
  for (std::uint64_t c = 3000 - ReplayWindow::size + 1; c < 3000; c += 3) EXPECT_TRUE(win.accept(c)) << c;
  for (std::uint64_t c = 3000 - ReplayWindow::size + 1; c < 3000; c += 3) EXPECT_FALSE(win.accept(c)) << c;
  // Sliding forward keeps what is still inside.
  ASSERT_TRUE(win.accept(3100));
  // The loops reach 2997 and skip 2998 only if size leaves remainder 1 when divided by 3: a size
  // of 1024 would start at 1977 and hit 2997 after 340 steps. Another size may need other numbers
  // here.
  EXPECT_FALSE(win.accept(2997));
  EXPECT_TRUE(win.accept(2998));
  EXPECT_FALSE(win.accept(3100 - ReplayWindow::size));
}

std::pair<TransportKeys, TransportKeys> matchingKeys() {
  TransportKeys a, b;
  randomBytes(a.send.data(), 32);
  randomBytes(a.receive.data(), 32);
  a.localIndex = 1;
  a.remoteIndex = 2;
  a.initiator = true;
  b.send = a.receive;
  b.receive = a.send;
  b.localIndex = 2;
  b.remoteIndex = 1;
  return {a, b};
}

TEST(WireGuardTransport, PacketsArePaddedAndAReplayedOneIsDropped) {
  auto [ka, kb] = matchingKeys();
  Keypair a(ka, Keypair::Clock::now()), b(kb, Keypair::Clock::now());
  auto keepAlive = a.seal({});
  ASSERT_TRUE(keepAlive);
  EXPECT_EQ(keepAlive->size(), transportMinSize);
  auto data = a.seal(bytes("seventeen bytes!!"));
  ASSERT_TRUE(data);
  // The 17 bytes are padded to 32, the next multiple of 16, while the empty keep-alive needs no
  // padding and is only header and tag.
  EXPECT_EQ(data->size(), transportHeaderSize + 32 + aeadTag);

  auto second = b.open(*data);
  ASSERT_TRUE(second);
  EXPECT_EQ(std::string(second->begin(), second->begin() + 17), "seventeen bytes!!");
  EXPECT_FALSE(b.open(*data)) << "the same packet again";
  auto first = b.open(*keepAlive);  // late but inside the window
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
}

TEST(WireGuardTransport, AnAlteredOrMisaddressedPacketIsDroppedWithoutSpendingItsCounter) {
  auto [ka, kb] = matchingKeys();
  Keypair a(ka, Keypair::Clock::now()), b(kb, Keypair::Clock::now());
  auto good = a.seal(bytes("payload"));
  ASSERT_TRUE(good);
  // The copies altered in payload or tag carry the same counter as the good packet, so the final
  // open() succeeds only if a counter is marked as spent after the tag has been verified, not
  // before.
  for (std::size_t at : {transport::receiver, transport::counter, transport::payload, good->size() - 1}) {
    auto bad = *good;
    bad[at] ^= 0x20;
    EXPECT_FALSE(b.open(bad)) << at;
  }
  EXPECT_FALSE(a.open(*good)) << "a keypair does not take its own packets";
  EXPECT_TRUE(b.open(*good));
}

}  // namespace
}  // namespace tvx::linknet::wg
