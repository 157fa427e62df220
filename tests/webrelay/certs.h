// Certificates made at test time: an authority and a server certificate for host names.
#pragma once

#include <string>
#include <vector>

#include "tls_fixture.h"

namespace webtest {

using Certificates = tlsfixture::Files;

// Writes a new authority and a certificate for the DNS names into folder, the file names
// starting with prefix.
inline Certificates MakeCertificates(const std::string& folder, const std::string& prefix,
                                     const std::vector<std::string>& dnsNames) {
  std::vector<std::string> names;
  for (const std::string& n : dnsNames) names.push_back("DNS:" + n);
  return tlsfixture::Make(folder + prefix + "-", names);
}

}  // namespace webtest
