// A certificate authority and a server certificate, made at test time.
#pragma once

#include <string>
#include <vector>

namespace tlsfixture {

struct Files {
  std::string caCert;      // PEM: the authority that signed the server certificate
  std::string serverCert;  // PEM: for the address 127.0.0.1
  std::string serverKey;   // PEM
};

// Writes a new authority and a server certificate for the subject names ("IP:127.0.0.1",
// "DNS:host") into files whose paths start with prefix: ca.pem, server.pem, server.key.
Files Make(const std::string& prefix, const std::vector<std::string>& subjectNames);

// The same for the address 127.0.0.1, into folder (which must exist).
inline Files Make(const std::string& folder) { return Make(folder + "/", {"IP:127.0.0.1"}); }

}  // namespace tlsfixture
