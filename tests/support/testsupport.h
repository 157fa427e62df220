// Helpers shared by the test programs.
#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <Qt>
#include <functional>
#include <optional>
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
// The text of a file under /proc; empty when it cannot be read (the process has gone).
std::string ReadProcFile(const std::string& path);
// Whether a live process runs with the text as one of its arguments (a script shows as an
// argument of its shell).
bool ProcessRunningWith(const std::string& argument);
void WriteFile(const std::string& path, const std::string& bytes);

// What a call did in a child process of its own (forked from this one).
struct ChildRun {
  bool passed = false;    // the call returned true (false: it returned false or the child died)
  long peakGrowthKb = 0;  // the child's peak resident memory above this process's at the fork
};
// Runs the call in a forked child, so that its memory use can be measured on its own.
ChildRun RunInChild(const std::function<bool()>& call);

// Runs the call in a forked child with a ceiling: the child's exit status (0 when the call
// returned true, 1 when it returned false or raised), or minus the signal that ended it
// (-SIGALRM: it did not end within the ceiling).
int RunChildWithin(const std::function<bool()>& call, unsigned seconds = 30);

// For a child process: gives it a mount namespace of its own (in a user namespace of its own
// when it is not root) and mounts a tmpfs of the given size on dir, so that a full disk can
// be met for real. False when the system allows neither.
bool MountSmallTmpfs(const std::string& dir, std::size_t bytes);

// The command that runs a program in a mount namespace of its own, as MountSmallTmpfs makes
// one: "unshare -m" (with "-r" when not root).
QStringList PrivateMountCommand();
// Why this machine gives no program a mount namespace of its own where a tmpfs can be mounted,
// in the words of the command that failed ("unshare: cannot change root filesystem
// propagation: Invalid argument" in a plain chroot, whose / is no mount point); "" when it
// does. The probe mounts a tmpfs through PrivateMountCommand; inside runs it inside another
// command (a test of the probe). Without inside the machine is asked once.
std::string PrivateMountsUnavailable(const QStringList& inside = {});

// Skips the test, saying why, where the machine gives no mount namespace of its own.
#define SKIP_WITHOUT_PRIVATE_MOUNTS()                                                                    \
  do {                                                                                                   \
    if (const std::string unavailable = ::testsupport::PrivateMountsUnavailable(); !unavailable.empty()) \
      GTEST_SKIP() << "no mount namespace of its own (" << unavailable << ")";                           \
  } while (false)

// The address that a forwarding page (the file a browser is given in place of a signed-in
// address) sends the browser to. The page must be private (a regular file of this user that
// nobody else may read, in a folder of this user that nobody else may enter) and must not be
// the address itself; otherwise the test fails and the answer is "".
std::string ForwardedAddress(const std::string& page);

// Sets an environment variable of this process for the life of the object ("" removes it),
// and puts back what it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The built application folder and build folder, from the test environment.
std::string BuiltAppDir();
std::string BuildDir();

// Types the key to whatever has the keyboard's focus, as a person does; the test fails when
// nothing has it.
void TypeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

}  // namespace testsupport
