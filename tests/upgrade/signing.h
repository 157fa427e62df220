// Package and description signatures for the upgrade tests: the private half of the test key
// lies in tests/upgrade/keys/. The sample folder trusts no key: a test folder is given the
// test key's public half in its own copy of the settings.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "testserver.h"
#include "testsupport.h"

namespace upgradetest {

// The detached Ed25519 signature of the bytes with the test key (or another key file).
inline std::string Sign(const std::string& bytes, const std::string& keyFile = UPGRADE_SIGNING_KEY) {
  FILE* f = std::fopen(keyFile.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot read " + keyFile);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::fclose(f);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  size_t length = signature.size();
  if (!key || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
    throw std::runtime_error("cannot sign with " + keyFile);
  signature.resize(length);
  return signature;
}

// The SHA-256 digest of the bytes in lower-case hex.
inline std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Serves the package and its signature beside it.
inline void PublishSigned(TTestServer& server, const std::string& path, const std::string& bytes) {
  server.SetFile(path, bytes);
  server.SetFile(path + ".sig", Sign(bytes));
}

// Serves a server description and its signature beside it.
inline void PublishDescription(TTestServer& server, const std::string& path, const std::string& text,
                               const std::string& keyFile = UPGRADE_SIGNING_KEY) {
  server.SetFile(path, text);
  server.SetFile(path + ".sig", Sign(text, keyFile));
}

// The base64 line of the key's public half, as "openssl pkey -pubout" prints it.
inline std::string PublicKeyLine(const std::string& keyFile = UPGRADE_SIGNING_KEY) {
  FILE* f = std::fopen(keyFile.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot read " + keyFile);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::fclose(f);
  unsigned char* der = nullptr;
  const int length = key ? i2d_PUBKEY(key.get(), &der) : -1;
  if (length <= 0) throw std::runtime_error("no public key in " + keyFile);
  std::string line(4 * ((length + 2) / 3) + 1, '\0');
  line.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(line.data()), der, length));
  OPENSSL_free(der);
  return line;
}

// The folder trusts the test key.
inline void TrustTestKey(const testsupport::AppFolder& app) {
  app.Write("Config/Upgrade.ini", "[Signature]\r\nPublicKey=" + PublicKeyLine() + "\r\n");
}

}  // namespace upgradetest
