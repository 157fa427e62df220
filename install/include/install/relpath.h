// What the install's code uses from file descriptors and relative paths: plinth's owned
// descriptor, and a relative path split into its folder and its last component.
#pragma once

#include <string>

#include "plinth/fd.h"

namespace unpack {

using plinth::TFd;

// "a/b/c" gives "a/b" and "c"; "c" gives "" and "c".
inline void Split(const std::string& rel, std::string& parent, std::string& name) {
  const size_t slash = rel.rfind('/');
  parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  name = slash == std::string::npos ? rel : rel.substr(slash + 1);
}

}  // namespace unpack
