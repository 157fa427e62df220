// The fuzz input as a file: the INI functions read files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

inline const std::string& FuzzFile() {
  static const std::string name = [] {
    char path[] = "/tmp/corvane-fuzz-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) ::close(fd);
    return std::string(path);
  }();
  return name;
}

inline void WriteFuzzFile(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(FuzzFile().c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}
