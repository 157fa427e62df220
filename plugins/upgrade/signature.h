// Detached Ed25519 signatures of update packages and of the server's upgrade description. A
// package is run or unpacked, and a server description is read, only when the signature
// found at its address with ".sig" appended (the 64 bytes that "openssl pkeyutl -sign
// -rawin" writes) verifies against the public key in the plug-in's settings file,
// Config/Upgrade.ini, key "PublicKey" of section [Signature]: the base64 line of the PEM
// public key that "openssl pkey -pubout" prints. The sample folder sets no key: a site sets
// its own, and until it does nothing is upgraded.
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
// Whether the setting names no key at all.
bool NoPublicKey(const std::string& publicKey);
// Where a package's (or a description's) signature lies.
std::string SignatureAddress(const std::string& packageAddress);

// The signature at the address, fetched over the program's transport into localFile (removed
// afterwards): at most a few bytes more than a signature has, so that a wrong answer is seen
// as such. Empty when nothing could be fetched; why then says why (the network failed, or the
// server refused it, with its HTTP status), and unreachable, when given, tells the network's
// failure from a refusal. Blocks: a job's worker only.
std::string FetchSignature(const std::string& address, const std::string& localFile, std::string& why,
                           bool* unreachable = nullptr);

// Checks the file against the signature bytes with the public key (the base64 setting).
TSignatureCheck VerifyPackageSignature(const std::string& file, const std::string& signature,
                                       const std::string& publicKey);

// Said when no key is set: nothing can be upgraded.
inline constexpr const char* kNoSigningKeyText = "升级签名密钥尚未设置，不能升级。";

// The person's text for a failed check of a package.
std::string SignatureFailureText(TSignatureCheck check);
// The cause, for a failed check of the server's upgrade description.
std::string DescriptionSignatureFailureText(TSignatureCheck check);

}  // namespace upgrade
