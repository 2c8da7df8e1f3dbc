#include "platform/bundle_signature.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"

namespace tvx::platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* signatureFolder = "Contents/_CodeSignature";
constexpr const char* manifestName = "Contents/_CodeSignature/manifest";
constexpr const char* signatureName = "Contents/_CodeSignature/signature";

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string toHex(const unsigned char* p, std::size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.pop_back();
  return out;
}

bool fromHex(const std::string& hex, unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  const char* end = nullptr;
  return sodium_hex2bin(out, n, hex.data(), hex.size(), nullptr, &got, &end) == 0 && got == n &&
         end == hex.data() + hex.size();
}

Result<std::string> fileHash(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Error(fmt::format("cannot read {}", path));
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  unsigned char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) crypto_hash_sha256_update(&st, buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Error(fmt::format("cannot read {}", path));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  return toHex(digest, sizeof digest);
}

std::string textHash(const std::string& s) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  return toHex(digest, sizeof digest);
}

}  // namespace

Result<std::string> bundleManifest(const std::string& bundle) {
  if (!sodiumReady()) return Error("the crypto library cannot start");
  const fs::path root(bundle);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return Error(fmt::format("{} is not a folder", bundle));
  std::vector<std::string> lines;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).string();
    if (rel == signatureFolder || rel.starts_with(std::string(signatureFolder) + "/")) continue;
    // One entry per line, fields apart by tabs: names holding either cannot be signed unambiguously.
    if (rel.find_first_of("\t\n\r") != std::string::npos) return Error(fmt::format("the file name {} cannot be signed", rel));
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return Error(fmt::format("cannot read {}", rel));
    std::string mode = fmt::format("{:o}", st.st_mode);
    std::string hash;
    if (S_ISREG(st.st_mode)) {
      auto h = fileHash(it->path().string());
      if (!h) return h.error();
      hash = *h;
    } else if (S_ISLNK(st.st_mode)) {
      hash = textHash(fs::read_symlink(it->path(), ec).string());
    } else if (S_ISDIR(st.st_mode)) {
      // push_back, not = "-": GCC 12 under the sanitizers misreads a literal's copy (-Wrestrict).
      hash.push_back('-');
    } else {
      return Error(fmt::format("{} is not a file, folder or link", rel));
    }
    lines.push_back(fmt::format("{}\t{}\t{}\n", rel, mode, hash));
  }
  if (ec) return Error(fmt::format("{}: {}", bundle, ec.message()));
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

Status checkBundleSignature(const std::string& bundle, const std::string& publicKeyHex) {
  if (!sodiumReady()) return Error("the crypto library cannot start");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  if (!fromHex(publicKeyHex, pk, sizeof pk)) return Error("this build has no valid update key");
  const fs::path root(bundle);
  std::error_code ec;
  for (fs::directory_iterator it(root / signatureFolder, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    // Files there are not covered by the manifest, so only the two of ours may be.
    if (name != "manifest" && name != "signature") return Error(fmt::format("unexpected file {} in the signature", name));
  }
  auto manifest = files::read((root / manifestName).string());
  auto signature = files::read((root / signatureName).string());
  if (!manifest || !signature) return Error("the downloaded app is not signed");
  unsigned char sig[crypto_sign_BYTES];
  std::string sigHex = *signature;
  while (!sigHex.empty() && (sigHex.back() == '\n' || sigHex.back() == '\r')) sigHex.pop_back();
  if (!fromHex(sigHex, sig, sizeof sig)) return Error("the downloaded app's signature is damaged");
  if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(manifest->data()), manifest->size(), pk) != 0) {
    return Error("the downloaded app is not signed with this app's update key");
  }
  auto now = bundleManifest(bundle);
  if (!now) return now.error();
  if (*now != *manifest) return Error("the downloaded app's files do not match its signature");
  return {};
}

Status signBundle(const std::string& bundle, const std::string& secretKeyHex) {
  if (!sodiumReady()) return Error("the crypto library cannot start");
  std::vector<unsigned char> sk(crypto_sign_SECRETKEYBYTES);
  std::string hex = secretKeyHex;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) hex.pop_back();
  if (!fromHex(hex, sk.data(), sk.size())) return Error("the signing key is not a 64-byte key in hex");
  const fs::path root(bundle);
  std::error_code ec;
  fs::remove_all(root / signatureFolder, ec);
  auto manifest = bundleManifest(bundle);
  if (!manifest) {
    sodium_memzero(sk.data(), sk.size());
    return manifest.error();
  }
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(manifest->data()), manifest->size(), sk.data());
  sodium_memzero(sk.data(), sk.size());
  if (auto m = files::makeDirs((root / signatureFolder).string(), 0755); !m) return m;
  if (auto w = files::write((root / manifestName).string(), *manifest, 0644); !w) return w;
  return files::write((root / signatureName).string(), toHex(sig, sizeof sig) + "\n", 0644);
}

SigningKeys newSigningKeys() {
  static_cast<void>(sodiumReady());
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  SigningKeys k{toHex(pk, sizeof pk), toHex(sk, sizeof sk)};
  sodium_memzero(sk, sizeof sk);
  return k;
}

}  // namespace tvx::platform
