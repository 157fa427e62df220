// Certificates made at test time: an authority and a server certificate for host names.
#pragma once

#include <string>
#include <vector>

namespace webtest {

struct Certificates {
  std::string caCert;      // PEM of the authority
  std::string serverCert;  // PEM of the server certificate, signed by the authority
  std::string serverKey;   // PEM
};

// Writes a new authority and a certificate for the DNS names into folder, the file names
// starting with prefix.
Certificates MakeCertificates(const std::string& folder, const std::string& prefix,
                              const std::vector<std::string>& dnsNames);

}  // namespace webtest
