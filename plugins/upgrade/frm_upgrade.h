// The upgrade dialog and its version-check worker: compares an installed application's
// upgrade description with the description on the server, decides what to download, shows
// the change log and lets the user start or refuse the upgrade.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/job.h"
#include "frm_download.h"
#include "plinth/bson.h"
#include "plinth/cancel.h"

class QFrame;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace upgrade {

// The item of request 1: one upgrade description and the request that asked for its check.
struct TDownload_Upfile {
  std::string path;
  plinth::TBSONDocument request;
};

// What a version check found, handed from the worker to the user-interface thread.
struct TCheckResult {
  struct TTask {
    std::string address;
    std::string localFile;
    std::string params;
    std::string sha256;
  };
  std::string description;  // the upgrade description checked
  // NothingToDo, or Failed (a bad package name); None when tasks follow.
  TState report = TState::None;
  bool unreachable = false;  // nothing to do because the server could not be reached
  bool cancelled = false;    // nothing to do because the check was cancelled (the plug-in is going)
  bool noKey = false;        // nothing to do because no signing key is set: nothing was fetched
  std::string why;           // nothing to do because of this failure (the person's text)
  std::string address;       // the server description's address
  bool force = false;        // the server forces the upgrade
  int mode = 0;
  bool mainDue = false;
  bool silentDue = false;
  QStringList changeLog;     // when the main package is due
  std::vector<TTask> tasks;  // main package first
};

// How a version that the server offers stands to the installed one. A version is whole
// numbers joined by "." (a "v" in front is allowed), compared part by part as numbers, a
// missing part counting as 0: "1.10" is newer than "1.9", "1.0" the same as "1.0.0". No
// installed version (an empty text) is older than any version; an empty offer offers nothing.
enum class TVersionOrder { Newer, NotNewer, NoneOffered, Malformed };
TVersionOrder CompareVersions(const std::string& installed, const std::string& offered);

// The check of one description, with the network calls it needs; runs on the worker. The
// server description is read only when its signature holds; a package is due only when the
// server offers a newer version, and its task carries the SHA-256 that the description names.
TCheckResult CheckVersionOf(const std::string& description);
// The change log of a server description: the version line, then every line after the first
// line holding both "VER " and "BUILD" (or the last line alone when none does). False, with
// nothing changed, when the file does not exist.
bool LoadChangeLog(const std::string& file, QStringList& log);
// The mode of a check (0 when nothing is due).
int CheckMode(bool mainDue, bool silentDue, bool force);

// The version checks, as a job (common/job.h): the items queued while no check runs are
// checked one after the other on the job's worker; the items queued meanwhile wait as the
// next batch. Lives on the user-interface thread, which queues the items.
class TUpthrd {
 public:
  using Check = std::function<void(TDownload_Upfile& item)>;
  explicit TUpthrd(Check check);
  ~TUpthrd();  // cancels the checks and waits for the worker
  TUpthrd(const TUpthrd&) = delete;
  TUpthrd& operator=(const TUpthrd&) = delete;

  // Queues the item and starts the checks unless they run; false (item dropped) when an item
  // for the same description (without regard to case) is already waiting.
  bool Add(std::unique_ptr<TDownload_Upfile> item);

 private:
  void Next();

  Check check_;
  std::vector<std::unique_ptr<TDownload_Upfile>> pending_;
  std::vector<std::string> running_;  // the descriptions taken for checking, not yet checked
  common::TJob job_;
};

class TFrmUpgrade : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmUpgrade(QWidget* owner = nullptr);
  ~TFrmUpgrade() override;

  void Enqueue(std::unique_ptr<TDownload_Upfile> item);
  TUpthrd& Worker();
  // The end of a run of the bar (or of the dialog itself): reports to every waiting receiver
  // and closes the dialog when the run is over (done, failed or cancelled).
  void TaskDone(TTaskObj* task, TState state);
  // Called when a check finds the main package due (the plug-in starts its dialog timer).
  void SetOnMainDue(std::function<void()> handler) { onMainDue_ = std::move(handler); }
  // Applies a check's result on the user-interface thread.
  void ApplyCheck(TCheckResult result, plinth::TBSONDocument request);

  void btnDownClick();
  void btnCancleClick();
  void tmrZipTimer();

  int Force() const { return force_; }
  const QStringList& ChangeLog() const { return changeLog_; }
  TFrmDownload* Bar() const { return bar_.get(); }
  size_t WaitingReceivers() const { return receivers_.size(); }

  QPlainTextEdit* cxmInfo = nullptr;
  QPushButton* btnDown = nullptr;
  QPushButton* btnCancle = nullptr;
  QFrame* pnlDock = nullptr;
  QTimer* tmrZip = nullptr;

 public slots:
  void done(int result) override;

 private:
  // False while the install is being undone: the dialog stays until the tool has ended.
  bool FormCloseQuery();
  void Report(TState state);

  std::unique_ptr<TUpthrd> worker_;
  int force_ = 0;
  std::unique_ptr<TFrmDownload> bar_;
  QStringList changeLog_;
  // Copies of the requests whose checks queued downloads and that name a receiver.
  std::vector<plinth::TBSONDocument> receivers_;
  std::function<void()> onMainDue_;
  std::set<QString> asked_;  // descriptions a person's check of has not been answered yet
};

}  // namespace upgrade
