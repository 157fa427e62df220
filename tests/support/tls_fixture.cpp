/*
 * Makes a throwaway certificate authority and a server certificate it signs, both with P-256 keys,
 * and writes them as PEM for TLS servers and clients in the tests. NewCert fills in the serial,
 * validity, public key and common name, and AddExtension adds extensions from their text form.
 * Signing comes last, after every extension is in place. Keys and certificates sit in unique_ptrs,
 * so a Require failure frees them as it throws.
 */
#include "tls_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tlsfixture {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate set-up failed: ") + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer supplies the authority key identifier and the subject its own key identifier, so
  // the subject's public key must already be set.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Require(ext != nullptr, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert NewCert(EVP_PKEY* key, const std::string& commonName, long serial) {
  Cert cert(X509_new());
  Require(cert != nullptr, "X509_new");
  // Version 2 is X.509 version 3, the one that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The certificate is valid from an hour before now to a day after, so a small clock difference
  // does not make it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  Require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          commonName.c_str());
  return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Require(f != nullptr, path.c_str());
  bool ok =
      cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // The file is closed before Require, so a failed write does not leave it open.
  std::fclose(f);
  Require(ok, path.c_str());
}

}  // namespace

Files Make(const std::string& prefix, const std::vector<std::string>& subjectNames) {
  Require(!subjectNames.empty(), "no subject name");
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  Require(caKey && serverKey, "key generation");

  // A name of its own for each set of files, within the 64 characters a common name may have
  // whatever the folder's path.
  Cert ca = NewCert(caKey.get(), "Corvane Test CA " + std::to_string(std::hash<std::string>{}(prefix)), 1);
  // Issuer equals subject: the authority signs itself.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Require(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "signing the CA");

  std::string names;
  for (const std::string& n : subjectNames) names += (names.empty() ? "" : ",") + n;
  const std::string& first = subjectNames.front();
  Cert server = NewCert(serverKey.get(), first.substr(first.find(':') + 1), 2);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  AddExtension(server.get(), ca.get(), NID_basic_constraints, "CA:FALSE");
  AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(server.get(), ca.get(), NID_subject_alt_name, names.c_str());
  AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  Require(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");

  Files files{prefix + "ca.pem", prefix + "server.pem", prefix + "server.key"};
  WritePem(files.caCert, ca.get(), nullptr);
  WritePem(files.serverCert, server.get(), nullptr);
  WritePem(files.serverKey, nullptr, serverKey.get());
  return files;
}

}  // namespace tlsfixture
