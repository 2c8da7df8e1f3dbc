/*
 * Runs one peer's session through `send`, `receive` and `tick`, which append what they produce to
 * a `TunnelOutput`. A response to our own initiation puts its keypair straight into `current_`; an
 * initiation we answer puts one into `next_`, which moves up when the first transport message
 * opens under it. The replaced pair goes to `previous_` and serves only for receiving. Packets
 * that find no usable `current_` wait in `queue_` while a handshake runs. `tick` has to be called
 * regularly, since timed retries, keep-alives and the wiping of old keys happen there.
 */
#include "linknet/wireguard/tunnel.h"

#include <algorithm>
#include <cstring>

namespace tvx::linknet::wg {

namespace {

// An initiation sooner than this after the last one taken from the peer is a flood.
constexpr auto initiationRate = std::chrono::milliseconds(50);

// TAI64N is big-endian, so comparing bytes compares times. Equal stamps are not newer, which
// refuses a repeated initiation.
bool newer(const Timestamp& a, const Timestamp& b) { return std::memcmp(a.data(), b.data(), a.size()) > 0; }

}  // namespace

Tunnel::Tunnel(TunnelConfig config)
    : config_(std::move(config)),
      ownMac1Key_(mac1Key(config_.local.publicKey)),
      jar_(config_.peerPublic),
      checker_(config_.local.publicKey) {}

// `onTransport` finds the keypair by its local index alone, so an index already held by one of the
// three slots is drawn again.
std::uint32_t Tunnel::newIndex() const {
  std::uint32_t v = 0;
  do {
    randomBytes(reinterpret_cast<std::uint8_t*>(&v), sizeof v);
  } while ((current_ && current_->localIndex() == v) || (previous_ && previous_->localIndex() == v) ||
           (next_ && next_->localIndex() == v));
  return v;
}

// Applies to sending and receiving alike. The limit is strict: a pair aged exactly 180 s is
// refused.
bool Tunnel::usable(const Keypair* k, Now now) const {
  return k && now.mono - k->born() < rejectAfterTime && k->sent() < ReplayWindow::rejectAfterMessages;
}

bool Tunnel::established(Now now) const { return usable(current_.get(), now); }

void Tunnel::send(Bytes packet, Now now, TunnelOutput& out) {
  if (usable(current_.get(), now)) {
    sealAndSend(packet, now, out);
    // Only the side that initiated rekeys, so the two do not both start at once. From 120 s on the
    // packet still goes out under the old keys, leaving up to 60 s for the new handshake.
    if (current_->initiator() &&
        (now.mono - current_->born() >= rekeyAfterTime || current_->sent() >= rekeyAfterMessages)) {
      startHandshake(now, out);
    }
    return;
  }
  // An empty packet is a keep-alive: it may start a handshake but is not worth queueing.
  if (!packet.empty()) {
    if (queue_.size() >= queueLimit) queue_.pop_front();
    queue_.emplace_back(packet.begin(), packet.end());
  }
  startHandshake(now, out);
}

// Needs a non-null `current_`, which callers check or have just set. If sealing fails, no timer
// state changes.
void Tunnel::sealAndSend(Bytes packet, Now now, TunnelOutput& out) {
  auto sealed = current_->seal(packet);
  if (!sealed) return;
  out.datagrams.push_back(std::move(*sealed));
  lastSent_ = now.mono;
  sentSinceData_ = true;
  // With data sent at 10 s and 12 s and nothing received since 5 s, the wait still counts from 10
  // s. After a reception at 13 s, data at 14 s starts a new one.
  if (!packet.empty() && (!lastDataSent_ || (lastReceived_ && *lastReceived_ >= *lastDataSent_))) {
    // The first data since the peer was last heard from starts the wait for its answer.
    lastDataSent_ = now.mono;
  }
}

void Tunnel::flushQueue(Now now, TunnelOutput& out) {
  while (!queue_.empty() && usable(current_.get(), now)) {
    sealAndSend(queue_.front(), now, out);
    queue_.pop_front();
  }
}

void Tunnel::startHandshake(Now now, TunnelOutput& out) {
  if (attemptStarted_) {
    // One attempt at a time; its retries are the timer's.
    if (lastInitiationSent_ && now.mono - *lastInitiationSent_ < rekeyTimeout) return;
  } else {
    attemptStarted_ = now.mono;
  }
  // `attemptStarted_` keeps its first value on a resend, so steady traffic cannot stretch the
  // attempt past its time limit.
  sendInitiation(now, out);
}

void Tunnel::sendInitiation(Now now, TunnelOutput& out) {
  auto st = std::make_unique<HandshakeState>();
  Statics s{config_.local, config_.peerPublic, config_.presharedKey};
  auto m = createInitiation(s, generateKeyPair(), newIndex(), tai64n(now.wall), *st);
  if (!m) return;
  // The stamp changes the message itself, so it has to come before the copy into `datagrams`.
  jar_.stamp(*m, now.mono);
  out.datagrams.emplace_back(m->begin(), m->end());
  // A retry replaces the earlier state, so a late response to the previous initiation can no
  // longer be matched.
  pending_ = std::move(st);
  lastInitiationSent_ = now.mono;
  lastSent_ = now.mono;
}

void Tunnel::tick(Now now, TunnelOutput& out) {
  // Ticked every second, an unanswered attempt sends at 0, 5 and so on up to 85 s, and gives up at
  // 90 s.
  if (attemptStarted_ && lastInitiationSent_ && now.mono - *lastInitiationSent_ >= rekeyTimeout) {
    if (now.mono - *attemptStarted_ >= rekeyAttemptTime) {
      // The peer did not answer for the whole attempt: what waited for it is dropped.
      attemptStarted_.reset();
      pending_.reset();
      queue_.clear();
      lastDataSent_.reset();
    } else {
      sendInitiation(now, out);
    }
  }
  for (auto* k : {&current_, &previous_, &next_}) {
    // Keys are wiped once no packet could still be in flight under them.
    if (*k && now.mono - (*k)->born() >= 3 * rejectAfterTime) k->reset();
  }
  // Tells a peer whose data got no traffic back for 10 s that we are alive. Sealing sets
  // `sentSinceData_`, so this happens once until more data arrives.
  if (usable(current_.get(), now) && lastDataReceived_ && !sentSinceData_ &&
      now.mono - *lastDataReceived_ >= keepaliveTimeout) {
    sealAndSend({}, now, out);
  }
  // Data sent at 100 s with no reception since triggers this at 115 s. Clearing `lastDataSent_`
  // keeps the next tick from firing again.
  if (lastDataSent_ && (!lastReceived_ || *lastReceived_ < *lastDataSent_) &&
      now.mono - *lastDataSent_ >= keepaliveTimeout + rekeyTimeout) {
    // Data went out and nothing came back: the session may be dead on the peer's side.
    lastDataSent_.reset();
    startHandshake(now, out);
  }
  if (config_.persistentKeepalive.count() > 0 && (!lastSent_ || now.mono - *lastSent_ >= config_.persistentKeepalive)) {
    send({}, now, out);
    // A keep-alive that found no session started a handshake, which counts as sent.
    if (!lastSent_ || now.mono - *lastSent_ >= config_.persistentKeepalive) lastSent_ = now.mono;
  }
}

void Tunnel::receive(Bytes d, Bytes source, Now now, TunnelOutput& out) {
  switch (classify(d)) {
    case MessageType::initiation:
      onInitiation(d, source, now, out);
      break;
    case MessageType::response:
      onResponse(d, source, now, out);
      break;
    case MessageType::cookieReply:
      jar_.consumeReply(d, now.mono);
      break;
    case MessageType::transport:
      onTransport(d, now, out);
      break;
    case MessageType::none:
      break;
  }
}

bool Tunnel::admitHandshake(Bytes m, Bytes source, Now now, TunnelOutput& out) {
  if (!mac1Valid(m, ownMac1Key_)) return false;
  if (now.mono - loadSecond_ >= std::chrono::seconds(1)) {
    loadSecond_ = now.mono;
    loadCount_ = 0;
  }
  // Only messages with a valid first MAC are counted. The first 64 in a window pass, and from the
  // 65th on the cookie MAC is checked as well.
  if (++loadCount_ <= loadLimit || checker_.mac2Valid(m, source, now.mono)) return true;
  CookieReply r = checker_.makeReply(m, source, now.mono);
  out.datagrams.emplace_back(r.begin(), r.end());
  return false;
}

void Tunnel::onInitiation(Bytes m, Bytes source, Now now, TunnelOutput& out) {
  if (!admitHandshake(m, source, now, out)) return;
  auto st = std::make_unique<HandshakeState>();
  auto got = consumeInitiation(config_.local, m, *st);
  // Only the peer's own key is answered, and only with a timestamp newer than the last.
  if (!got || !sameBytes(got->peerPublic.data(), config_.peerPublic.data(), 32)) return;
  if (peerTimestamp_ && !newer(got->timestamp, *peerTimestamp_)) return;
  // A refused initiation does not move `peerInitiationAt_`, so a flood cannot prolong its own
  // lockout.
  if (peerInitiationAt_ && now.mono - *peerInitiationAt_ < initiationRate) return;
  Statics s{config_.local, config_.peerPublic, config_.presharedKey};
  TransportKeys keys;
  auto resp = createResponse(s, generateKeyPair(), newIndex(), *st, keys);
  if (!resp) return;
  // Recorded only once a response exists, so an initiation that failed earlier does not use up its
  // timestamp.
  peerTimestamp_ = got->timestamp;
  peerInitiationAt_ = now.mono;
  jar_.stamp(*resp, now.mono);
  out.datagrams.emplace_back(resp->begin(), resp->end());
  // Usable once the initiator's first packet proves it has the keys too.
  next_ = std::make_unique<Keypair>(keys, now.mono);
  lastSent_ = now.mono;
}

void Tunnel::onResponse(Bytes m, Bytes source, Now now, TunnelOutput& out) {
  // Testing `pending_` first keeps unrequested responses out of the load count.
  if (!pending_ || !admitHandshake(m, source, now, out)) return;
  Statics s{config_.local, config_.peerPublic, config_.presharedKey};
  auto keys = consumeResponse(s, m, *pending_);
  if (!keys) return;
  pending_.reset();
  attemptStarted_.reset();
  // The old pair stays so that packets already in flight under it can still be opened.
  previous_ = std::move(current_);
  current_ = std::make_unique<Keypair>(*keys, now.mono);
  next_.reset();
  lastHandshake_ = now.mono;
  lastReceived_ = now.mono;
  // Comparing sizes, not testing the queue, also covers queued packets that failed to seal.
  std::size_t before = out.datagrams.size();
  flushQueue(now, out);
  // The responder may not send until it hears under the new keys.
  if (out.datagrams.size() == before) sealAndSend({}, now, out);
}

void Tunnel::onTransport(Bytes m, Now now, TunnelOutput& out) {
  // Read at a fixed offset with no length check here, so this may run only after `classify` has
  // named a transport message.
  std::uint32_t index = readLe32(&m[transport::receiver]);
  std::unique_ptr<Keypair>* slot = nullptr;
  for (auto* k : {&current_, &previous_, &next_}) {
    if (*k && (*k)->localIndex() == index) slot = k;
  }
  if (!slot || !usable(slot->get(), now)) return;
  auto plain = (*slot)->open(m);
  if (!plain) return;
  // The peer has shown it holds the new keys, so they take over. `current_` must move to
  // `previous_` first or it would be lost.
  if (slot == &next_) {
    previous_ = std::move(current_);
    current_ = std::move(next_);
    lastHandshake_ = now.mono;
    flushQueue(now, out);
  }
  lastReceived_ = now.mono;
  // A keep-alive updates only `lastReceived_`; counting it as data would make both sides answer
  // each other's keep-alives endlessly.
  if (!plain->empty()) {
    lastDataReceived_ = now.mono;
    sentSinceData_ = false;
    out.packets.push_back(std::move(*plain));
  }
  // 180 - 10 - 5 gives 165 s: a side that mostly receives also renews its session before the keys
  // expire.
  if (current_ && current_->initiator() &&
      now.mono - current_->born() >= rejectAfterTime - keepaliveTimeout - rekeyTimeout) {
    startHandshake(now, out);
  }
}

}  // namespace tvx::linknet::wg
