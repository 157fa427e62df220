// What happens to a package once it has arrived, off the user-interface thread: its size
// (and, when known, its SHA-256 digest) and its detached signature are checked, then a
// program is started with an argument list (no shell) and waited for; the file is deleted
// at the end.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plinth/cancel.h"

namespace upgrade {

struct TPackageSpec {
  std::string file;     // the downloaded package
  int64_t length = -1;  // the length the server announced; -1: not checked
  std::string sha256;   // lower-case hex; empty: not checked
  std::string program;  // absolute path of the program to start
  std::vector<std::string> arguments;
  std::string workDir;          // its working folder
  bool makeExecutable = false;  // the package itself is the program
  bool needExitZero = false;    // only a zero exit status counts as success
  bool deleteFile = true;       // delete the package when the program has ended
  // The package's detached signature (fetched from there) must verify against the public
  // key (the setting's base64 text); nothing is started otherwise.
  std::string signatureAddress;
  std::string publicKey;
  std::string exitFailureText;  // said when the program ends with a failure
  // The program is the unpacking tool, installing into this folder: a stop ends the tool,
  // which undoes its install, and the job waits for that; after the tool the folder is
  // checked (an install it left halfway is undone), the person is told what was undone, and
  // the package stays unless the install completed.
  std::string installFolder;
};

// One run of a spec on a thread of its own. The call-backs run on the receiver's thread
// through queued calls: started when the program is running, done with the outcome (false:
// the package was wrong or unsigned, the program could not be started or, when asked, did
// not end well; why is then the person's text). Destroying the job stops waiting (a program
// is left running; the unpacking tool is stopped and its install undone first) and joins the
// thread; nothing is reported then.
class TPackageJob {
 public:
  TPackageJob(QObject* receiver, TPackageSpec spec, std::function<void()> started,
              std::function<void(bool ok, const std::string& why)> done);
  ~TPackageJob();
  TPackageJob(const TPackageJob&) = delete;
  TPackageJob& operator=(const TPackageJob&) = delete;

 private:
  void Run();
  bool Verify(std::string& why);
  QPointer<QObject> receiver_;
  TPackageSpec spec_;
  std::function<void()> started_;
  std::function<void(bool, const std::string&)> done_;
  std::atomic<bool> stop_{false};
  plinth::TCancel cancel_;
  std::thread thread_;
};

// The SHA-256 digest of a file as lower-case hex; empty when it cannot be read or stop is set.
std::string FileSha256(const std::string& file, const std::atomic<bool>* stop = nullptr);

// Splits a parameter text into arguments: blanks separate, double quotes group ("" inside
// quotes is one quote).
std::vector<std::string> SplitParams(const std::string& params);

}  // namespace upgrade
