// The multi-part HTTP downloader of the download bar: one probe learns the length and
// whether the server honours byte ranges, then five connections fetch the file in parallel,
// each writing at its offset into the local file as the bytes arrive. A small file is split in
// five equal parts; a larger one is handed out in pieces of a few MiB in file order (each
// connection, its piece done, takes the lowest range nobody fetches yet), so that the part of
// the file written without a gap follows the newest byte closely. The file's SHA-256 follows
// that part on a thread of its own (digest.h) and is ready soon after the last byte (Sha256);
// its state is kept in the resume file, and a resume goes on from it. The whole download is a job
// (common/job.h): its transfers run on libcurl's multi interface on one worker thread, over
// the program's HTTP transport; each part writes from its receive call-back straight into
// the file (pwrite) and keeps the CRC-32 of its bytes from the bytes in hand. The window's
// thread only starts, pauses and aborts it, and its statistics timer reads the progress,
// which the worker keeps in atomics.
//
// The resume file beside the local file is written as soon as the parts are known and
// checkpointed about once a second, on pause and on failure; it goes away when the file is
// complete. A start finds a valid resume file for the same address and continues from its
// counts; any other resume file is ignored and the download starts afresh. A part's count
// is used only as far as the local file backs it: the counted bytes lie inside the file and
// read back to the CRC-32 kept with them; a part whose count the file cannot back starts
// afresh. A kept digest is taken up only when the file backs every byte it covers; else the
// digest starts again from the first byte.
//
// The server's validators of the file (ETag, Last-Modified) are kept in the resume file, and
// every ranged request names them in If-Range: a file that changed on the server (answered
// whole, or with other validators) starts the download afresh. A resume file without
// validators is not trusted: the download starts afresh.
//
// Sizes are bounded: a file whose announced length exceeds the limit (the setting
// "MaxPackageSize" of Config/Upgrade.ini, 2 GiB when not set), or does not fit the free space
// of the local file's disk, is refused before a byte is written; an answer that sends more
// than it announced fails at the announced length. A run that does not end complete gives
// back the blocks it reserved: what arrived stays for a resume, the rest of the file is free.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/job.h"
#include "status.h"

namespace upgrade {

class TMultipartDownloader : public QObject {
  Q_OBJECT

 public:
  // How a run ended. The HTTP status a failure met is told apart (HttpStatus): a server's
  // refusal, whatever its number, is a failure and never reads as a pause or an abort.
  enum class TEnd {
    Done,     // every part complete
    Paused,   // paused; the resume file holds the counts
    Aborted,  // aborted by its owner
    Failed,   // the server refused, the network or the file failed, or parts kept failing
  };
  Q_ENUM(TEnd)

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
  // The largest length accepted, in bytes; 0 (the default): the setting, read at each start.
  void SetMaxLength(int64_t bytes) { maxLength_ = bytes; }

  // Starts (or continues from a valid resume file) the download of the address into the file.
  void Start(const std::string& localFile);
  // Stops every part, writes the resume file and reports Paused.
  void Pause();
  // Stops every part and reports Aborted, also when the download is paused or has ended.
  void Abort();
  // Stops a running download without any report.
  void Close();

  bool Running() const { return job_.Running(); }
  int64_t ContentLength() const;
  int64_t Received() const;
  // Why the last run failed, in the person's words ("磁盘空间不足", "服务器拒绝了请求(HTTP
  // 404)", ...); empty after a run that did not fail.
  const std::string& FailureText() const { return failure_; }
  // The HTTP status with which the server refused the file or a part of it (404, 503, ...),
  // when that failed the run; 0 for any other end.
  long HttpStatus() const { return httpStatus_; }
  // The SHA-256 of the file as lower-case hex, computed while it arrived, after a run that
  // ended Done; empty otherwise, or when the file could not be read back for it.
  const std::string& Sha256() const { return sha256_; }

  // The shared state of a run, between the window's thread and the worker.
  struct TRun;

 signals:
  // When the first answer has come, and about once every statistics interval from the start:
  // percentage done and the bytes of the file received so far (counted from the resume file
  // on).
  void ShowStats(int percent, qint64 received);
  // The end of a run.
  void RequestDone(upgrade::TMultipartDownloader::TEnd end);

 private:
  void Stats();
  void Stop(TEnd end);
  void Report(TEnd end);

  // The tests' and benchmarks' look inside (tests/upgrade/downloader_probe.h): the piece size
  // and the figures of the last run below.
  friend struct TDownloaderProbe;

  std::string url_;
  std::string stateFile_;
  int partCount_ = 5;
  // The size of the pieces that the connections take in file order; 0: 4 MiB, and a file of
  // at most five such pieces is split in equal parts, one for each connection.
  int64_t pieceSize_ = 0;
  int statsInterval_ = 1000;
  int retryDelay_ = 500;
  int transferTimeout_ = 30000;
  int maxRetries_ = 5;
  int64_t maxLength_ = 0;

  QTimer statsTimer_;
  std::shared_ptr<TRun> run_;
  std::string failure_;
  long httpStatus_ = 0;
  std::string sha256_;
  // The last run's figures: the bytes its digest read (a resume's kept digest is not read
  // again), the most ranges its state held at once, and the seconds its end waited for the
  // digest after the last byte had been written.
  int64_t hashedBytes_ = 0;
  int64_t mostRanges_ = 0;
  double digestWait_ = 0;
  common::TJob job_;
};

// The default of the largest package (2 GiB).
inline constexpr int64_t kDefaultMaxPackageSize = int64_t{2} << 30;
// The largest package the setting allows: [Download] MaxPackageSize of Config/Upgrade.ini, in
// bytes; the default when it is not set or not a positive number.
int64_t MaxPackageSize();

// Parses "bytes S-E/N"; false for anything else.
bool ParseContentRange(const std::string& text, int64_t& start, int64_t& end, int64_t& total);

}  // namespace upgrade
