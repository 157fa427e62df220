// The fuzz input as a file: the INI functions read files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "scratch.h"

inline const std::string& FuzzFile() {
  static const std::string name = fuzzscratch::Make("corvane-fuzz", false);
  return name;
}

inline void WriteFuzzFile(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(FuzzFile().c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}
