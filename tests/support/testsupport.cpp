#include "testsupport.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "plinth/files.h"

namespace testsupport {

AppFolder::AppFolder() {
  if (!dir_.isValid()) throw std::runtime_error("cannot make a temporary folder");
  path_ = dir_.path().toStdString() + "/";
  plinth::SetProgramDir(path_);
}

AppFolder::~AppFolder() { plinth::SetProgramDir(""); }

void AppFolder::Write(const std::string& relative, const std::string& bytes) const {
  WriteFile(path_ + relative, bytes);
}

std::string AppFolder::Read(const std::string& relative) const { return ReadFile(path_ + relative); }

bool AppFolder::Exists(const std::string& relative) const {
  return std::filesystem::exists(path_ + relative);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

static std::string FromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
  return std::string(v) + "/";
}

std::string BuiltAppDir() { return FromEnv("CORVANE_TEST_APP"); }
std::string BuildDir() { return FromEnv("CORVANE_TEST_BIN"); }

}  // namespace testsupport
