// nginx (Debian's nginx-light) on loopback for the upgrade benchmarks, started with a
// configuration of its own in the benchmark's folder.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace benchsupport {

// A free port on 127.0.0.1 (bound and released; nginx takes it right after).
inline int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(s);
  return ntohs(a.sin_port);
}

// nginx in the foreground on loopback, serving the files of folder/www at / and the same files
// at /limited/ with each connection's rate limited to limitRate bytes per second. It answers
// "probe.txt", which it writes there. Stopped with the object.
class TNginx {
 public:
  TNginx(const std::string& folder, size_t limitRate) : port_(FreePort()) {
    std::ofstream(folder + "/www/probe.txt") << "ok\n";
    const std::string conf = folder + "/nginx.conf";
    std::ofstream f(conf);
    f << "worker_processes 2;\n"
         "error_log "
      << folder
      << "/error.log;\n"
         "pid "
      << folder
      << "/nginx.pid;\n"
         "events { worker_connections 256; }\n"
         "http {\n"
         "  access_log off;\n"
         "  client_body_temp_path "
      << folder
      << "/tmp;\n"
         "  proxy_temp_path "
      << folder
      << "/tmp;\n"
         "  fastcgi_temp_path "
      << folder
      << "/tmp;\n"
         "  uwsgi_temp_path "
      << folder
      << "/tmp;\n"
         "  scgi_temp_path "
      << folder
      << "/tmp;\n"
         "  sendfile on;\n"
         "  default_type application/octet-stream;\n"
         "  server {\n"
         "    listen 127.0.0.1:"
      << port_
      << ";\n"
         "    root "
      << folder
      << "/www;\n"
         "    location /limited/ { alias "
      << folder << "/www/; limit_rate " << limitRate
      << "; }\n"
         "  }\n"
         "}\n";
    f.close();
    process_.start("nginx", {"-p", QString::fromStdString(folder), "-e", QString::fromStdString(folder + "/error.log"),
                             "-c", QString::fromStdString(conf), "-g", "daemon off;"});
    if (!process_.waitForStarted(10000)) throw std::runtime_error("nginx does not start (apt-get install nginx-light)");
    // Ready when it answers (within ten seconds).
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      QProcess probe;
      probe.start("curl", {"-s", "-f", "-o", "/dev/null", QString::fromStdString(Url("probe.txt"))});
      up = probe.waitForFinished(5000) && probe.exitCode() == 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up) throw std::runtime_error("nginx does not answer");
  }
  ~TNginx() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
    process_.waitForFinished(5000);
  }
  TNginx(const TNginx&) = delete;
  TNginx& operator=(const TNginx&) = delete;
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }

 private:
  int port_;
  QProcess process_;
};

}  // namespace benchsupport
