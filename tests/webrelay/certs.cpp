/*
 * Builds a throwaway two-level chain for TLS tests: a self-signed P-256 authority and a server
 * certificate it signs for the given DNS names. Both are written as PEM files beside the
 * unencrypted server key. Keys and certificates are held in unique_ptr wrappers, so every early
 * exit through Require, which throws, frees them.
 */
#include "certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace webtest {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Each OpenSSL failure becomes a runtime_error naming the failed step or the file path.
void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("certificate set-up failed: " + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer is passed so that "keyid:always" and "hash" can be worked out from the issuer's and
  // the subject's keys; no configuration database is used.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Require(ext != nullptr, value);
  // Position -1 appends; the extension is freed here because the certificate keeps its own copy.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert NewCert(EVP_PKEY* key, const std::string& commonName, long serial) {
  Cert cert(X509_new());
  Require(cert != nullptr, "X509_new");
  // The value 2 marks an X.509 v3 certificate, which is needed to carry the extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour back to a day ahead, which absorbs small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Require(f != nullptr, path);
  // Only one of cert and key is meant to be given: a present certificate is written, otherwise the
  // private key, without encryption.
  bool ok =
      cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Closed before the check, so a failed write does not leak the handle.
  std::fclose(f);
  Require(ok, path);
}

}  // namespace

Certificates MakeCertificates(const std::string& folder, const std::string& prefix,
                              const std::vector<std::string>& dnsNames) {
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  Require(caKey && serverKey, "key generation");

  Cert ca = NewCert(caKey.get(), "Webrelay Test CA " + prefix, 1);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Require(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "signing the CA");

  std::string names;
  // Joins the names into subjectAltName text, e.g. {"a.test", "b.test"} gives
  // "DNS:a.test,DNS:b.test".
  for (const std::string& n : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + n;
  // dnsNames must not be empty: its first entry also becomes the common name.
  Cert server = NewCert(serverKey.get(), dnsNames.front(), 2);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  AddExtension(server.get(), ca.get(), NID_basic_constraints, "CA:FALSE");
  AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(server.get(), ca.get(), NID_subject_alt_name, names);
  AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  Require(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");

  // folder is prefixed verbatim, so it needs its own trailing separator.
  Certificates files{folder + prefix + "-ca.pem", folder + prefix + "-server.pem", folder + prefix + "-server.key"};
  WritePem(files.caCert, ca.get(), nullptr);
  WritePem(files.serverCert, server.get(), nullptr);
  WritePem(files.serverKey, nullptr, serverKey.get());
  return files;
}

}  // namespace webtest
