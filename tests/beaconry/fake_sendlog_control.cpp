#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "fake_sendlog.h"

const FakeSendLogControl& FakeSendLogAt(const char* path) {
  // Loaded the way the automation layer loads it, so both find the same library.
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(std::string("cannot load ") + path + ": " + ::dlerror());
  using Table = const FakeSendLogControl* (*)();
  auto table = reinterpret_cast<Table>(::dlsym(handle, "FakeSendLogControlTable"));
  if (!table) throw std::runtime_error(std::string(path) + " has no control table");
  return *table();
}
