// The fake online service as a process of its own, for the end-to-end run: makes a
// certificate authority and server certificate in the given folder, serves the sign-on,
// API, assistant and forum hosts on loopback with the account alice / s3cret, and writes
// to its standard output the settings that send the program there, then "READY", then one
// line "REQ <host><path>" per request it answers. Ends on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "certs.h"
#include "fake_service.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void Stop(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder/>\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  const std::string folder = argv[1];
  const webtest::ServiceHosts hosts;
  const webtest::Certificates certs = webtest::MakeCertificates(folder, "service", hosts.All());
  webtest::FakeService service(certs.serverCert, certs.serverKey, hosts);
  service.AddUser("alice", "s3cret");

  std::printf("SSO=%s\nAPI=%s\nAssistant=%s\nService=%s\nForum=%s\nPortal=%s\n", hosts.sso.c_str(), hosts.api.c_str(),
              hosts.assistant.c_str(), hosts.service.c_str(), hosts.forum.c_str(), hosts.portal.c_str());
  std::printf("CAFile=%s\nConnectTo=%s\nREADY\n", certs.caCert.c_str(), service.ConnectTo().c_str());
  std::fflush(stdout);

  size_t reported = 0;
  while (!g_stop) {
    const auto requests = service.Requests();
    for (; reported < requests.size(); ++reported)
      std::printf("REQ %s%s\n", requests[reported].host.c_str(), requests[reported].path.c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}
