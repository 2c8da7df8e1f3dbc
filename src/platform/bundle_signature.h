#pragma once
// The signature of an app bundle: an Ed25519 signature over a manifest of every file's path,
// mode and SHA-256, kept inside the bundle as "Contents/_CodeSignature".
#include <string>

#include "core/error.h"

namespace tvx::platform {

// The manifest of the bundle's files as they are now (the signature folder left out).
Result<std::string> bundleManifest(const std::string& bundle);

// Checks that the bundle is signed by the holder of `publicKeyHex` (32 bytes in hex) and that
// its files are exactly those the signature covers.
Status checkBundleSignature(const std::string& bundle, const std::string& publicKeyHex);

// Writes the manifest and its signature into the bundle; `secretKeyHex` is a 64-byte Ed25519
// secret key in hex.
Status signBundle(const std::string& bundle, const std::string& secretKeyHex);

struct SigningKeys {
  std::string publicHex;
  std::string secretHex;
};
// A fresh key pair.
SigningKeys newSigningKeys();

}  // namespace tvx::platform
