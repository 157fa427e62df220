// The multi-part HTTP downloader of the download bar: one probe learns the length and
// whether the server honours byte ranges, then the parts are fetched in parallel, each
// written at its offset into the local file as it arrives. Runs on the thread that owns it
// (the user-interface thread), driven by Qt Network's events.
//
// The resume file beside the local file is written as soon as the parts are known and
// checkpointed about once a second, on pause and on failure; it goes away when the file is
// complete. A start finds a valid resume file for the same address and continues from its
// counts; any other resume file is ignored and the download starts afresh. A part's count
// is used only as far as the local file backs it: the counted bytes lie inside the file and
// read back to the CRC-32 kept with them; a part whose count the file cannot back starts
// afresh.
//
// The server's validators of the file (ETag, Last-Modified) are kept in the resume file, and
// every ranged request names them in If-Range: a file that changed on the server (answered
// whole, or with other validators) starts the download afresh. Without validators a resume
// is trusted when the length matches.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "status.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace upgrade {

class TMultipartDownloader : public QObject {
  Q_OBJECT

 public:
  // Codes of RequestDone besides the status of a failed first answer.
  enum : int {
    kDone = 200,       // every part complete
    kPaused = 204,     // paused; the resume file holds the counts
    kAborted = 503,    // aborted
    kFailed = 0,       // a network error on the first request, or parts that kept failing
  };

  explicit TMultipartDownloader(QObject* parent = nullptr);
  ~TMultipartDownloader() override;

  void SetUrl(const std::string& url) { url_ = url; }
  const std::string& Url() const { return url_; }
  void SetStateFile(const std::string& file) { stateFile_ = file; }
  const std::string& StateFile() const { return stateFile_; }
  void SetPartCount(int count) { partCount_ = count < 1 ? 1 : (count > kMaxStatusParts ? kMaxStatusParts : count); }

  // Timings, in milliseconds: statistics events, the pause before a failed part is asked
  // again, a transfer without any byte for this long fails; and how many times in a row a
  // part may fail without progress before the download fails.
  void SetStatsInterval(int ms) { statsInterval_ = ms; }
  void SetRetryDelay(int ms) { retryDelay_ = ms; }
  void SetTransferTimeout(int ms) { transferTimeout_ = ms; }
  void SetMaxRetries(int n) { maxRetries_ = n; }

  // Starts (or continues from a valid resume file) the download of the address into the file.
  void Start(const std::string& localFile);
  // Stops every part, writes the resume file and reports kPaused.
  void Pause();
  // Stops every part and reports kAborted.
  void Abort();
  // Closes the local file (a running download is stopped without any report).
  void Close();

  bool Running() const { return running_; }
  int64_t ContentLength() const { return status_.length; }
  int64_t Received() const { return status_.Received(); }
  // Requests sent since the object was made (probe and parts), for the curious.
  int RequestCount() const { return requests_; }

 signals:
  // When the first answer has come, and about once every statistics interval from the start:
  // percentage done and the bytes of the file received so far (counted from the resume file
  // on).
  void ShowStats(int percent, qint64 received);
  // The end of a run: kDone, kPaused, kAborted, kFailed or the status of the first answer.
  void RequestDone(int code);

 private:
  struct TPart {
    int index = 0;
    QPointer<QNetworkReply> reply;
    bool done = false;
    bool headerChecked = false;
    int failures = 0;          // in a row, without progress
    int64_t countAtFailure = -1;
  };

  QNetworkReply* Get(int64_t from, int64_t to, bool ranged);
  void SendProbe();
  void ProbeAnswered();
  void FirstAnswered();
  void StartParts();
  void StartPart(int index);
  bool CheckPartHeader(TPart& part, bool& changed);
  bool JudgePartHeader(int index);
  void StartAfresh();
  void PartData(int index);
  void PartFinished(int index);
  void PartFailed(int index);
  void Finish();
  void Fail(int code);
  void StopReplies();
  void Stats();
  void Checkpoint(bool wait);
  void JoinCheckpoint();
  void BackCounts(TDownloadStatus& loaded);
  void ResetChecks();
  void UpdateChecks(int fd, TDownloadStatus& snapshot);
  void Report(int code);
  bool OpenFile(bool truncate);
  void CloseFile();

  QNetworkAccessManager* manager_;
  QTimer statsTimer_;
  std::string url_;
  std::string stateFile_;
  std::string localFile_;
  int partCount_ = 5;
  int statsInterval_ = 1000;
  int retryDelay_ = 500;
  int transferTimeout_ = 30000;
  int maxRetries_ = 5;

  int fd_ = -1;
  bool running_ = false;
  bool ranged_ = true;
  bool resuming_ = false;  // a valid resume file was loaded at this start
  QPointer<QNetworkReply> probe_;
  TDownloadStatus status_;
  std::vector<TPart> parts_;
  // The CRC-32 of each part's first count bytes as far as the last checkpoint read them.
  struct TRunningCheck {
    int64_t count = 0;
    uint32_t crc = 0;
  };
  std::vector<TRunningCheck> checks_;
  std::thread checkpoint_;
  std::atomic<bool> checkpointBusy_{false};
  int requests_ = 0;
  int restarts_ = 0;  // starts afresh in this run because the file changed on the server
  static constexpr int kMaxRestarts = 3;
};

// Parses "bytes S-E/N"; false for anything else.
bool ParseContentRange(const std::string& text, int64_t& start, int64_t& end, int64_t& total);

}  // namespace upgrade
