// A file or folder of a fuzz target's own in the temporary folder ($TMPDIR, else /tmp),
// removed when the target ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzscratch {

inline std::vector<std::string>& Made() {
  static std::vector<std::string> made;
  return made;
}

inline void RemoveMade() {
  for (const std::string& path : Made()) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

// A new empty file, or with `folder` a new folder (its name without the trailing "/").
inline std::string Make(const std::string& stem, bool folder) {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
  if (folder) {
    if (!::mkdtemp(name.data())) std::abort();
  } else {
    const int fd = ::mkstemp(name.data());
    if (fd < 0) std::abort();
    ::close(fd);
  }
  if (Made().empty()) std::atexit(RemoveMade);
  Made().push_back(name);
  return name;
}

}  // namespace fuzzscratch
