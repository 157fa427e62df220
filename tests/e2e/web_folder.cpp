// The end-to-end run's own web servers, as a process of its own on the tests' loopback server.
// "e2e_web_folder <folder>" serves the folder's files whole (a range asked for is ignored, as a
// plain static server does) and writes to its standard output "PORT <port>", then one line
// "<method> <path> <status>" per request it answers. "e2e_web_folder --silent" takes connections
// and never reads or answers them, and writes "PORT <port>". Ends on SIGTERM or SIGINT.
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "loopback.h"

namespace {

// The file below folder that a request's path names; "" for a path that leaves the folder or
// names no regular file.
std::string FileOf(const std::string& folder, const std::string& path) {
  if (path.find("..") != std::string::npos) return {};
  const std::string file = folder + path;
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? file : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder> | --silent\n", argv[0]);
    return 2;
  }
  // The signals are taken by the wait below, never by the server's threads.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const std::string what = argv[1];
  std::unique_ptr<loopback::SilentListener> silent;
  std::unique_ptr<loopback::Server> server;
  std::mutex out;
  if (what == "--silent") {
    silent = std::make_unique<loopback::SilentListener>();
    std::printf("PORT %d\n", silent->Port());
  } else {
    server = std::make_unique<loopback::Server>();
    server->OwnRanges();
    server->Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      const std::string file = FileOf(what, req.path);
      if (file.empty()) {
        res.status = 404;
      } else {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        res.status = 200;
        res.set_content(bytes.str(), "application/octet-stream");
      }
      std::lock_guard lock(out);
      std::printf("%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
      std::fflush(stdout);
    });
    std::printf("PORT %d\n", server->Port());
  }
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
