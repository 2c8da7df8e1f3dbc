// Makes a release of the app: a signing key pair, and the signed archive of a staged bundle.
// The secret key lives in a file of the releaser's, never in the repository.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "platform/archives.h"
#include "platform/bundle_signature.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tavrix-release keygen SECRET-KEY-FILE   (prints the public key for update_public_key)\n"
               "       tavrix-release pack BUNDLE.app SECRET-KEY-FILE ARCHIVE.zip\n");
  return 2;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "tavrix-release: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tvx;
  if (argc == 3 && std::string(argv[1]) == "keygen") {
    if (files::exists(argv[2])) return fail(std::string(argv[2]) + " exists already");
    auto keys = platform::newSigningKeys();
    if (auto w = files::write(argv[2], keys.secretHex + "\n", 0600); !w) return fail(w.error().text());
    std::printf("%s\n", keys.publicHex.c_str());
    return 0;
  }
  if (argc == 5 && std::string(argv[1]) == "pack") {
    std::filesystem::path bundle = std::filesystem::absolute(argv[2]).lexically_normal();
    if (bundle.filename().empty()) bundle = bundle.parent_path();
    auto secret = files::read(argv[3]);
    if (!secret) return fail(secret.error().text());
    if (auto s = platform::signBundle(bundle.string(), *secret); !s) return fail(s.error().text());
    if (auto p = platform::packArchive(bundle.parent_path().string(), bundle.filename().string(), argv[4]); !p) {
      return fail(p.error().text());
    }
    return 0;
  }
  return usage();
}
