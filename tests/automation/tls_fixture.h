// A certificate authority and a server certificate for 127.0.0.1, made at test time.
#pragma once

#include <string>

namespace tlsfixture {

struct Files {
  std::string caCert;      // PEM: the authority that signed the server certificate
  std::string serverCert;  // PEM: for the address 127.0.0.1
  std::string serverKey;   // PEM
};

// Writes the three files into folder (which must exist).
Files Make(const std::string& folder);

}  // namespace tlsfixture
