// The remembered-user file with any content: reading the last user never fails, and
// remembering a user afterwards leaves a file that reads back with that user in front (or,
// for a file whose list is missing or whose last user it already is, leaves the file as it
// was). The e-mail check runs on
// the same bytes and must end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/xmldoc.h"
#include "loginfuncs.h"
#include "plinth/ascii.h"
#include "plinth/files.h"
#include "scratch.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    const std::string dir = fuzzscratch::Make("corvane-fuzz-login", true) + "/";
    std::filesystem::create_directories(dir + "Plugins/Login");
    plinth::SetProgramDir(dir);
    return dir;
  }();
  const std::string file = folder + "Plugins/Login/Portway.xml";
  std::error_code ec;
  std::filesystem::remove(file + ".bad", ec);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  (void)portway::IsEmailAddress(bytes);
  const std::string last = portway::GetLastUser();
  if (!std::filesystem::exists(file)) {
    // Unreadable: moved aside whole.
    if (Read(file + ".bad") != bytes) std::abort();
    return 0;
  }
  portway::RememberUser("fuzzer");
  const std::string after = Read(file);
  if (plinth::AsciiLowered(last) == "fuzzer") {
    if (after != bytes) std::abort();  // already the last user: nothing changes
    return 0;
  }
  const common::TXmlDocument doc = common::TXmlDocument::Parse(after);  // must read back
  const common::TXmlElement list = doc.Root().FirstChild("UserList");
  if (!list) {
    if (after != bytes) std::abort();  // a file without a list is never written
    return 0;
  }
  if (list.Children().empty() || list.Children().front().FirstChild("Name").Text() != "fuzzer") std::abort();
  return 0;
}
