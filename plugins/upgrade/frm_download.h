// The download bar: a small borderless form that downloads a queue of tasks one after the
// other, shows progress and state in one line, pauses while the machine is offline, gives
// up on a connection that delivers nothing, and runs (a program, waited for) or unpacks
// (an archive, with the unpacking tool) each package that has arrived whole.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "callback.h"
#include "common/job.h"
#include "downloader.h"
#include "package_job.h"
#include "plinth/bson.h"

class QFrame;
class QProgressBar;

namespace upgrade {

// The mode of a version check's tasks whose upgrade the server forces: aborting one is a
// failure.
inline constexpr int kModeForced = 3;

// One package to download and what to do with it.
struct TTaskObj {
  std::string address;
  std::string localFile;
  int mode = 0;          // 0: request 2; 1 to 3 (kModeForced): from the version check
  std::string params;    // command line of a downloaded program
  bool program = false;  // the task of a TDownload_EXE
  std::string sha256;    // expected digest (lower-case hex), empty when none was given
  // The digest comes from the server's upgrade description, read only because its signature
  // verified: the package's own signature is not fetched when the digest matches. Set by the
  // version check alone.
  bool digestSigned = false;
  // Called once at the end of the run that ended with this task.
  std::function<void(TTaskObj* task, TState state)> done;
};

// A picture that answers clicks.
class TClickImage : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Label texts.
inline constexpr const char* kTextConnecting = "正在创建连接";
inline constexpr const char* kTextDownloading = "正在下载... ";
inline constexpr const char* kTextPaused = "暂停中... ";
inline constexpr const char* kTextOffline = " 网络已断开";
inline constexpr const char* kTextFailed = "连接失败... ";
inline constexpr const char* kTextInstalling = "正在安装 ";
inline constexpr const char* kTextUndoing = "正在撤销升级…";

class TFrmDownload : public QWidget {
  Q_OBJECT

 public:
  // The downloader's switch (its Tag): a new download, or one resumed from its resume file.
  enum class TTag { Start, Resume };
  // What the label says.
  enum class TInfo { Note, Connecting, Downloading, Paused, Offline, Failed, Installing, Undoing };
  // The stall counter's mark of a connection that failed.
  static constexpr int kStallGaveUp = 99;

  explicit TFrmDownload(QWidget* owner = nullptr);
  ~TFrmDownload() override;

  // Appends a task to the queue.
  void Enqueue(std::unique_ptr<TTaskObj> task);
  // Starts the next queued task when idle.
  void StartNext();
  // Starts or resumes the current download (by the Tag).
  void BeginDownload();
  // Called at the end of every abort while context lives.
  void SetOnCancel(std::function<void()> handler, QObject* context);
  void SetPictureFile(const std::string& file) { pictureFile_ = file; }

  void imgPauseClick();
  void imgDownClick();
  // Aborts the run. While the unpacking tool installs a package, the tool is told to stop and
  // the bar says that the upgrade is being undone; the abort ends (and the run reports) when
  // the tool has undone its install. Nothing waits for it meanwhile.
  void imgAbortClick();

  bool Busy() const { return busy_; }
  // Busy, or aborted with the downloader's report of it still to come.
  bool ReportPending() const { return busy_ || abortPending_; }
  // The unpacking tool is installing a package that arrived.
  bool Unpacking() const { return unpacking_; }
  // An abort waits for the unpacking tool to undo its install.
  bool Undoing() const { return undoing_; }
  TTag Tag() const { return tag_; }
  TInfo Info() const { return info_; }
  int StallCounter() const { return stall_; }
  int TaskCounter() const { return taskCounter_; }
  const std::string& Prefix() const { return prefix_; }
  const std::string& Address() const { return address_; }
  size_t QueueSize() const { return queue_.size(); }
  TTaskObj* CurrentTask() const { return current_.get(); }
  QString LabelText() const;
  int Progress() const;
  TMultipartDownloader& Downloader() { return *MPHttp; }
  // How often the connection state is checked while busy (100 ms).
  void SetOfflineCheckInterval(int ms) { tmr1->setInterval(ms); }
  // The stall rule's window: a download that received fewer than minBytes in the last
  // windowMs of its run gives up as stalled (a minute and 1 KiB).
  void SetStallWindow(int windowMs, qint64 minBytes) {
    stallWindowMs_ = windowMs;
    stallMinBytes_ = minBytes;
  }

  QFrame* cxpnlCenter = nullptr;
  QLabel* imgMe = nullptr;
  TClickImage* imgDown = nullptr;
  TClickImage* imgPause = nullptr;
  TClickImage* imgAbort = nullptr;
  QProgressBar* Press = nullptr;
  QLabel* lblInfo = nullptr;
  TMultipartDownloader* MPHttp = nullptr;
  QTimer* tmr1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormShow();
  void ArrangeControls();
  void MPHttpRequestDone(TMultipartDownloader::TEnd end);
  void MPHttpShowStats(int percent, qint64 received);
  void tmr1Timer();
  // Runs then when the address answers, asked on a job.
  void CheckThen(const std::string& address, std::function<void()> then);
  void Resume();
  // A download that receives nothing gives up: "连接失败... ", aborted, the person told.
  void GiveUp();
  // What every package that arrived is checked against.
  TPackageSpec CheckedSpec(const std::string& file) const;
  void RunAndWait(const std::string& file, const std::string& parameters);
  void UnpackArchive(const std::string& file);
  // The tool has ended after the abort told it to stop.
  void UndoEnded(TPackageEnd end, const std::string& why);
  // Deletes the files of queued program downloads and empties the queue.
  void DropQueue();
  // The abort's end: the bar idle and hidden, its files gone.
  void ResetAfterAbort();
  void CallOnCancel();
  void Continue(TState state);
  void SetLabel(TInfo info, const std::string& prefix = {});
  void PicturesEnabled(bool enabled);

  std::function<void()> onCancel_;
  QPointer<QObject> onCancelContext_;
  std::string pictureFile_;
  bool busy_ = false;
  std::string localFile_;
  std::unique_ptr<TTaskObj> current_;
  std::deque<std::unique_ptr<TTaskObj>> queue_;
  std::string address_;
  std::string prefix_;
  int taskCounter_ = 0;
  int stall_ = 0;
  // Recent progress for the stall rule: (ms into the run, bytes received) of the statistics
  // events of the current run of the downloader, oldest first.
  std::deque<std::pair<qint64, qint64>> progress_;
  QElapsedTimer runClock_;
  int stallWindowMs_ = 60 * 1000;
  qint64 stallMinBytes_ = 1024;
  TTag tag_ = TTag::Start;
  TInfo info_ = TInfo::Note;
  bool runFailed_ = false;
  bool abortPending_ = false;
  bool unpacking_ = false;
  bool undoing_ = false;
  std::unique_ptr<TPackageJob> job_;
  common::TJob checkJob_;    // the address asked before a resume
  common::TJob stallCheck_;  // the address asked while nothing comes
};

// Loads the PNG file into the picture, stretched over its parent; a missing file shows
// "皮肤图片文件不存在！" and changes nothing.
void LoadBarPicture(QLabel* picture, const std::string& file);

// True when name is a plain file name: not empty, not "." or "..", no folder separators
// and no control characters.
bool IsPlainFileName(const std::string& name);

// The download of request 2: a bar of its own with one program task, reporting its end
// through the call-back protocol.
class TDownload_EXE {
 public:
  TDownload_EXE();
  ~TDownload_EXE();
  TDownload_EXE(const TDownload_EXE&) = delete;
  TDownload_EXE& operator=(const TDownload_EXE&) = delete;

  void SetUrl(const std::string& url) { task_->address = url; }
  void SetLocalFile(const std::string& file) { task_->localFile = file; }
  void SetParams(const std::string& params) { task_->params = params; }
  void SetSha256(const std::string& digest) { task_->sha256 = digest; }
  void Start();
  void TaskDone(TTaskObj* task, TState state);

  TFrmDownload* Bar() const { return bar_.get(); }
  plinth::TBSONDocument& Request() { return request_; }

 private:
  std::unique_ptr<TFrmDownload> bar_;
  plinth::TBSONDocument request_;
  std::unique_ptr<TTaskObj> task_;  // until Start hands it to the bar
};

}  // namespace upgrade
