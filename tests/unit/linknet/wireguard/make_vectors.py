#!/usr/bin/python3
# Computes one WireGuard handshake, transport packet and cookie exchange from fixed inputs with
# libsodium (python3-nacl) and hashlib's BLAKE2s, written from the protocol's description alone,
# and prints them as the C++ header the handshake tests compare against:
#   /usr/bin/python3 make_vectors.py > vectors.h
import hashlib
import hmac
import struct

from nacl import bindings as nb


def h(*parts):
    return hashlib.blake2s(b"".join(parts)).digest()


def mac(key, data):
    return hashlib.blake2s(data, key=key, digest_size=16).digest()


def hm(key, data):
    return hmac.new(key, data, hashlib.blake2s).digest()


def kdf(ck, data, n):
    t0 = hm(ck, data)
    out, prev = [], b""
    for i in range(1, n + 1):
        prev = hm(t0, prev + bytes([i]))
        out.append(prev)
    return out


def aead(key, counter, plain, ad):
    return nb.crypto_aead_chacha20poly1305_ietf_encrypt(plain, ad, b"\0" * 4 + struct.pack("<Q", counter), key)


def clamp(k):
    k = bytearray(k)
    k[0] &= 248
    k[31] = (k[31] & 127) | 64
    return bytes(k)


def pub(k):
    return nb.crypto_scalarmult_base(k)


def dh(a, b):
    return nb.crypto_scalarmult(a, b)


s_i = clamp(bytes(range(1, 33)))
s_r = clamp(bytes(range(101, 133)))
e_i = clamp(bytes(range(201, 233)))
e_r = clamp(bytes((i * 7) % 256 for i in range(32)))
psk = bytes(range(50, 82))
idx_i, idx_r = 0x11223344, 0x55667788
# TAI64N of 2026-01-02 03:04:05.000000006 UTC
secs = 1767323045
ts = struct.pack(">QI", 0x400000000000000A + secs, 6)

S_i, S_r, E_i, E_r = pub(s_i), pub(s_r), pub(e_i), pub(e_r)

# initiation
ck = h(b"Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s")
hh = h(ck, b"WireGuard v1 zx2c4 Jason@zx2c4.com")
hh = h(hh, S_r)
(ck,) = kdf(ck, E_i, 1)
hh = h(hh, E_i)
ck, k = kdf(ck, dh(e_i, S_r), 2)
enc_static = aead(k, 0, S_i, hh)
hh = h(hh, enc_static)
ck, k = kdf(ck, dh(s_i, S_r), 2)
enc_ts = aead(k, 0, ts, hh)
hh = h(hh, enc_ts)
init = bytes([1, 0, 0, 0]) + struct.pack("<I", idx_i) + E_i + enc_static + enc_ts
init_mac1 = mac(h(b"mac1----", S_r), init)
initiation = init + init_mac1 + b"\0" * 16

# response
resp = bytes([2, 0, 0, 0]) + struct.pack("<II", idx_r, idx_i) + E_r
(ck,) = kdf(ck, E_r, 1)
hh = h(hh, E_r)
(ck,) = kdf(ck, dh(e_r, E_i), 1)
(ck,) = kdf(ck, dh(e_r, S_i), 1)
ck, tau, k = kdf(ck, psk, 3)
hh = h(hh, tau)
enc_nothing = aead(k, 0, b"", hh)
resp += enc_nothing
response = resp + mac(h(b"mac1----", S_i), resp) + b"\0" * 16
send_i, recv_i = kdf(ck, b"", 2)

# the initiator's first transport packet: a 20-byte payload padded to 32
payload = bytes(range(20))
padded = payload + b"\0" * 12
data = bytes([4, 0, 0, 0]) + struct.pack("<IQ", idx_r, 0) + aead(send_i, 0, padded, b"")

# a cookie reply from the responder to the initiation, and the initiation's MAC2 with its cookie
cookie = mac(bytes(range(32)), bytes([127, 0, 0, 1, 0xCA, 0x6C]))
nonce = bytes(range(24))
enc_cookie = nb.crypto_aead_xchacha20poly1305_ietf_encrypt(cookie, init_mac1, nonce, h(b"cookie--", S_r))
cookie_reply = bytes([3, 0, 0, 0]) + struct.pack("<I", idx_i) + nonce + enc_cookie
init_mac2 = mac(cookie, init + init_mac1)


def arr(name, b):
    body = ", ".join("0x%02x" % x for x in b)
    return "inline constexpr std::uint8_t %s[%d] = {%s};" % (name, len(b), body)


print("#pragma once")
print("// Written by make_vectors.py; do not edit.")
print("#include <cstdint>")
print()
print("namespace tvx::linknet::wg::vectors {")
print()
for name, val in [
    ("initiatorStatic", s_i), ("responderStatic", s_r), ("initiatorEphemeral", e_i), ("responderEphemeral", e_r),
    ("presharedKey", psk), ("timestamp", ts), ("initiation", initiation), ("response", response),
    ("initiatorSend", send_i), ("initiatorReceive", recv_i), ("payload", payload), ("transport", data),
    ("cookieReply", cookie_reply), ("cookie", cookie), ("initiationMac2", init_mac2),
]:
    print(arr(name, val))
print("inline constexpr std::uint32_t initiatorIndex = 0x%08x, responderIndex = 0x%08x;" % (idx_i, idx_r))
print("inline constexpr long long timestampSeconds = %d, timestampNanos = 6;" % secs)
print()
print("}  // namespace tvx::linknet::wg::vectors")
