// Detached Ed25519 signatures of update packages. A package is run or unpacked only when
// the signature found at its address with ".sig" appended (the 64 bytes that
// "openssl pkeyutl -sign -rawin" writes) verifies against the public key in the plug-in's
// settings file, Config/Upgrade.ini, key "PublicKey" of section [Signature]: the base64
// line of the PEM public key that "openssl pkey -pubout" prints.
#pragma once

#include <string>

namespace upgrade {

enum class TSignatureCheck {
  Valid,
  NoKey,       // no public key in the settings
  BadKey,      // the setting holds no Ed25519 public key
  Unsigned,    // no signature could be fetched
  Malformed,   // the signature file is not a signature
  Mismatch,    // the signature does not verify
  Unreadable,  // the package cannot be read
};

// Config/Upgrade.ini.
std::string UpgradeSettingsFile();
// The public key setting ("" when absent).
std::string PackagePublicKey();
// Where a package's signature lies.
std::string SignatureAddress(const std::string& packageAddress);

// Checks the file against the signature bytes with the public key (the base64 setting).
TSignatureCheck VerifyPackageSignature(const std::string& file, const std::string& signature,
                                       const std::string& publicKey);

// The person's text for a failed check.
std::string SignatureFailureText(TSignatureCheck check);

}  // namespace upgrade
