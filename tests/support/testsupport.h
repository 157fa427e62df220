// Helpers shared by the test programs.
#pragma once

#include <QTemporaryDir>
#include <string>

namespace testsupport {

// A fresh application folder for one test: the program folder is pointed at it for the
// lifetime of the object, and restored afterwards.
class AppFolder {
 public:
  AppFolder();
  ~AppFolder();
  // The folder, ending in "/".
  const std::string& Path() const { return path_; }
  // Writes a file below the folder (parent folders are made), bytes unchanged.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  QTemporaryDir dir_;
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// The built application folder and build folder, from the test environment.
std::string BuiltAppDir();
std::string BuildDir();

}  // namespace testsupport
