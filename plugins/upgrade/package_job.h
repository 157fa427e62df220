// What happens to a package once it has arrived, off the user-interface thread: its size
// (and, when known, its SHA-256 digest) and, unless the digest came from a signed
// description, its detached signature are checked, then a
// program is started with an argument list (no shell) and waited for; the file is deleted
// at the end.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/job.h"
#include "plinth/cancel.h"

namespace upgrade {

// Name of the unpacking tool in the program folder. When it refuses or cannot install an
// archive, the last line of its standard error says why: "QOB_Compress.JW: <reason>".
inline constexpr const char* kUnpackTool = "QOB_Compress.JW";

struct TPackageSpec {
  std::string file;     // the downloaded package
  int64_t length = -1;  // the length the server announced; -1: not checked
  std::string sha256;   // lower-case hex; empty: not checked
  // The digest of the file as the download computed it while the file arrived (lower-case
  // hex); empty: the file is read for it.
  std::string computedSha256;
  // The expected digest comes from the server's upgrade description, whose own signature was
  // verified with the same key: a package that matches it needs no signature of its own (the
  // digest binds its bytes to the signed description), and none is fetched.
  bool digestSigned = false;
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
  std::string exitFailureText;  // said when the program ends with a failure and gives no reason
  std::string exitReasonText;   // said before the unpacking tool's own reason, when it gives one
  // The program is the unpacking tool, installing into this folder: a cancel stops the tool
  // (SIGTERM), which undoes its install; after the tool the folder is checked (an install it
  // left halfway is undone), the person is told what was undone and why the tool failed, and
  // the package stays unless the install completed.
  std::string installFolder;
};

enum class TPackageEnd {
  Done,       // the program ran (and, when asked, ended well); the tool installed the package
  Failed,     // the package was wrong or unsigned, the program could not start or ended badly
  Cancelled,  // cancelled: nothing was started, or the tool has undone its install
};

// One run of a spec as a job (common/job.h). The call-backs run on the thread that made the
// job, through queued calls, while the receiver is there: started when the program is
// running, done with the end (why is the person's text of a failure).
//
// The job's worker only waits: for the program to end, for a cancel and for the job to go, all at
// once (the program's process descriptor and a wake-up), so that neither a cancel nor the
// job's end ever waits for the program. Destroying the job reports nothing and joins the
// worker at once: a program is left running; an unpacking tool still at work is told to stop
// (SIGHUP unless the person cancelled it already) and undoes its install on its own, and
// what it leaves is finished at the next start.
class TPackageJob {
 public:
  TPackageJob(QObject* receiver, TPackageSpec spec, std::function<void()> started,
              std::function<void(TPackageEnd end, const std::string& why)> done);
  ~TPackageJob();
  TPackageJob(const TPackageJob&) = delete;
  TPackageJob& operator=(const TPackageJob&) = delete;

  // The person's cancel; returns at once. The checks stop and nothing is started; a running
  // unpacking tool is told to stop (SIGTERM) and done comes once it has ended (Cancelled, or
  // Done when it had installed everything already). Any other program is no longer waited for.
  void Cancel();

  // How long a stopped unpacking tool has to end before it is killed (and its install is
  // undone by the job): 30 seconds.
  void SetToolStopLimit(int ms) { toolStopLimitMs_ = ms; }

 private:
  enum class TWaited { Ended, Abandoned, Going };
  void Run();
  bool Verify(std::string& why);
  TWaited WaitFor(pid_t pid, int output, int& status);
  void Wake();
  bool Going() const;
  void Report(TPackageEnd end, const std::string& why);
  plinth::TCancel& Token() const { return *job_.CancelToken(); }

  QPointer<QObject> receiver_;
  TPackageSpec spec_;
  std::function<void()> started_;
  std::function<void(TPackageEnd, const std::string&)> done_;
  std::atomic<bool> stop_{false};       // cancelled or going: the checks end
  std::atomic<bool> cancelled_{false};  // the person's cancel
  std::atomic<bool> going_{false};      // the job is being destroyed
  std::atomic<int> toolStopLimitMs_{30000};
  std::string toolOutput_;  // the end of the tool's standard error
  int wake_ = -1;           // an eventfd the cancel and the job's end write to
  // The end the worker reached; reported unless the job went.
  bool report_ = false;
  TPackageEnd end_ = TPackageEnd::Failed;
  std::string why_;
  common::TJob job_;  // its cancel ends the signature's transfer
};

// The reason the unpacking tool gave on the last line of its standard error
// ("QOB_Compress.JW: <reason>"); empty when it gave none.
std::string ToolReason(const std::string& output);

// Splits a parameter text into arguments: blanks separate, double quotes group ("" inside
// quotes is one quote).
std::vector<std::string> SplitParams(const std::string& params);

}  // namespace upgrade
