#include "downloader.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/inifile.h"
#include "digest.h"
#include "net/transport.h"
#include "plinth/cancel.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"
#include "signature.h"

namespace upgrade {

using Clock = std::chrono::steady_clock;
using TEnd = TMultipartDownloader::TEnd;

struct TMultipartDownloader::TRun {
  // Set before the worker starts.
  std::string url, stateFile, localFile;
  int partCount = 5, retryDelay = 500, transferTimeout = 30000, maxRetries = 5;
  int64_t pieceSize = 0;
  int64_t maxLength = kDefaultMaxPackageSize;
  // Called on the worker when the first usable answer has come.
  std::function<void()> firstAnswer;
  // Progress, read by the window's timer.
  std::atomic<int64_t> length{0};
  std::atomic<int64_t> received{0};
  // The end, written by the worker before it returns.
  TEnd end = TEnd::Failed;
  std::string sha256;      // of a run that ended Done, when the digest could be computed
  int64_t hashedHere = 0;  // bytes the digest read in this run
  int64_t mostParts = 0;   // the most ranges the run's state held at once
  double digestWait = 0;   // seconds the end waited for the digest after the last byte
  long status = 0;         // of a first answer the server refused
  std::string why;
};

namespace {

constexpr long kReceiveBuffer = 512 * 1024;
constexpr int64_t kReadChunk = 256 * 1024;
constexpr int kMaxRestarts = 3;
constexpr auto kCheckpointEvery = std::chrono::seconds(1);
// The connections fetch the file in pieces of this size in file order, each taking the lowest
// range that nobody fetches yet: the part written without a gap from the first byte (which the
// digest follows) stays a few pieces behind the newest byte. A connection never runs further
// ahead of that part than this many pieces; it waits for the slow one instead.
constexpr int64_t kPieceSize = int64_t{4} << 20;
constexpr int64_t kAheadPieces = 4;

bool ParseInt(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

// Continues crc over length bytes of the file from offset; false when they cannot be read.
bool CrcOfRange(int fd, int64_t offset, int64_t length, uint32_t& crc) {
  std::vector<unsigned char> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(length, 1), kReadChunk)));
  uint32_t value = crc;
  while (length > 0) {
    const ssize_t n = ::pread(fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(length, kReadChunk)), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    value = libdeflate_crc32(value, buffer.data(), static_cast<size_t>(n));
    offset += n;
    length -= n;
  }
  crc = value;
  return true;
}

// The validator to send in If-Range: a strong ETag, or else the Last-Modified date; empty
// when the server gave neither (a weak ETag never stands for the same bytes).
std::string IfRangeValue(const TDownloadStatus& s) {
  if (!s.etag.empty() && s.etag.rfind("W/", 0) != 0) return s.etag;
  return s.lastModified;
}

// The answer's validator texts, kept only when they can be written and sent back.
std::string Validator(const net::TResponse& r, const char* header) {
  const std::string text = r.Header(header);
  return IsKeepableValidator(text) ? text : std::string();
}

// Whether an answer describes the file the validators were taken from.
bool SameFile(const TDownloadStatus& s, const net::TResponse& r) {
  if (!s.etag.empty()) return Validator(r, "etag") == s.etag;
  if (!s.lastModified.empty()) return Validator(r, "last-modified") == s.lastModified;
  return false;  // nothing tells that it is the same file
}

bool HasValidators(const TDownloadStatus& s) { return !s.etag.empty() || !s.lastModified.empty(); }

// One download, on the worker thread.
class TWorker {
 public:
  explicit TWorker(TMultipartDownloader::TRun& run) : run_(run), settings_(net::ReadNetSettings()) {}
  ~TWorker() {
    digest_.reset();  // its thread reads the file
    if (fd_ >= 0) ::close(fd_);
  }

  void Run() {
    // Written in place: a regular file only, never through a link, never waiting on a pipe.
    path_ = plinth::NativePath(run_.localFile);
    fd_ = plinth::OpenForWriting(path_, plinth::kOpenCreate | plinth::kOpenReadWrite, 0644);
    if (fd_ < 0) return FileFailed(-fd_);
    Steps();
    if (run_.end != TEnd::Done) GiveBackSpace();
  }

 private:
  void Steps() {
    LoadResume();
    for (int restarts = 0;; ++restarts) {
      if (restarts > kMaxRestarts) return Fail("服务器上的文件在下载中不断变化");
      const Step step = Probe();
      if (step == Step::Restart) {
        Afresh();
        continue;
      }
      if (step == Step::End) return;
      if (Parts() == Step::Restart) {
        Afresh();
        continue;
      }
      return;
    }
  }

  enum class Step { Go, Restart, End };

  // One connection: the range it fetches (by its first byte; -1: none now) and its transfer.
  struct TPart {
    std::unique_ptr<net::TTransfer> transfer;
    int64_t piece = -1;
    bool changed = false;  // the answer told that the file changed on the server
    bool bad = false;      // the answer was not the range asked for
    long refused = 0;      // the status of an answer that refused the range
    int failures = 0;      // in a row, without progress
    int64_t countAtFailure = -1;
    Clock::time_point retryAt{};
  };

  void Fail(const std::string& why) {
    run_.end = TEnd::Failed;
    run_.why = why;
    Merge({});  // no transfer writes any more
    Checkpoint();
  }
  void FileFailed(int err) { Fail(plinth::WriteFailureText(path_, err)); }
  void Cancelled() {
    // Paused or aborted (the owner tells which), or the process is ending: what was written
    // stays usable for a later start.
    run_.end = TEnd::Aborted;
    Merge({});  // no transfer writes any more
    Checkpoint();
  }

  void LoadResume() {
    TDownloadStatus loaded;
    // Without validators nothing tells that the bytes on disk belong to the file on the
    // server now: such a resume file is not trusted.
    if (run_.stateFile.empty() || !LoadStatus(run_.stateFile, run_.url, loaded) || !HasValidators(loaded)) return;
    std::sort(loaded.parts.begin(), loaded.parts.end(),
              [](const TStatusPart& a, const TStatusPart& b) { return a.start < b.start; });
    BackCounts(loaded);
    // The kept digest goes on only over bytes that the file still backs; a piece inside its
    // prefix that starts afresh throws it away, and the digest starts from the first byte.
    if (loaded.digest && Frontier(loaded) < loaded.digest->length) loaded.digest.reset();
    status_ = std::move(loaded);
    resuming_ = true;
    Publish();
  }

  // Each part keeps only what the file backs: the counted bytes lie inside the file and read
  // back to the check kept with them.
  void BackCounts(TDownloadStatus& loaded) {
    struct stat st {};
    const int64_t size = ::fstat(fd_, &st) == 0 ? st.st_size : -1;
    for (TStatusPart& p : loaded.parts) {
      uint32_t crc = 0;
      const bool backed = p.count == 0 || (size >= 0 && p.start + p.count <= size &&
                                           CrcOfRange(fd_, p.start, p.count, crc) && (!p.hasCheck || crc == p.check));
      if (!backed) {
        p.count = 0;
        crc = 0;
      }
      p.hasCheck = true;
      p.check = crc;
    }
  }

  void Afresh() {
    resuming_ = false;
    digest_.reset();
    status_ = TDownloadStatus{};
    status_.url = run_.url;
    Publish();
    if (::ftruncate(fd_, 0) != 0) FileFailed(errno);
  }

  // Whether a file of this length may be written: within the limit, and its blocks not yet
  // taken fit the free space of the disk. Otherwise the run fails with its cause.
  bool Admit(int64_t length) {
    if (length > run_.maxLength) {
      Fail("文件太大(" + plinth::SizeText(length) + ")，超过了允许下载的大小(" + plinth::SizeText(run_.maxLength) +
           ")");
      return false;
    }
    struct stat st {};
    struct statvfs vfs {};
    if (::fstat(fd_, &st) != 0 || ::fstatvfs(fd_, &vfs) != 0) return true;  // the writes will tell
    const int64_t taken = std::min<int64_t>(static_cast<int64_t>(st.st_blocks) * 512, length);
    const auto free = static_cast<int64_t>(std::min<unsigned long long>(
        static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize, static_cast<unsigned long long>(INT64_MAX)));
    if (length - taken > free) {
      FileFailed(ENOSPC);
      return false;
    }
    return true;
  }

  bool Refused() {
    refused_ = true;
    return false;  // ends the answer
  }

  // Starts a new file: the old bytes and a resume file describing them go.
  bool Empty() {
    if (::ftruncate(fd_, 0) != 0) {
      writeErrno_ = errno;
      return false;
    }
    if (!run_.stateFile.empty() && !status_.parts.empty()) std::remove(plinth::NativePath(run_.stateFile).c_str());
    resuming_ = false;
    digest_.reset();
    status_ = TDownloadStatus{};
    status_.url = run_.url;
    return true;
  }

  // After a run that did not end complete: the file keeps the bytes that arrived (a resume
  // continues from them) and nothing more; the blocks reserved for the rest are freed.
  void GiveBackSpace() {
    int64_t end = 0;
    for (const TStatusPart& p : status_.parts)
      if (p.count > 0) end = std::max(end, p.start + p.count);
    for (const TStatusPart& p : status_.parts) {
      const int64_t from = p.start + p.count, to = std::min(p.end + 1, end);
      if (to > from) ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
    }
    // A shrinking truncate frees every block past the end, those reserved past the file's
    // size included (one to the same size may leave them): the size grows by a byte first.
    if (::ftruncate(fd_, end + 1) == 0) (void)::ftruncate(fd_, end);
  }

  void Publish() {
    run_.length = status_.length;
    run_.received = status_.Received();
  }

  std::unique_ptr<net::TTransfer> NewTransfer() {
    auto t = std::make_unique<net::TTransfer>(run_.url, net::TLimit::Download, settings_);
    t->AddHeader("Cache-Control: no-cache");
    t->SetBufferSize(kReceiveBuffer);
    t->SetLowSpeed(1, std::max(1, (run_.transferTimeout + 999) / 1000));
    // A ranged request names the file its bytes must come from: a changed file answers whole.
    if (resuming_ || !status_.parts.empty())
      if (const std::string v = IfRangeValue(status_); !v.empty()) t->AddHeader("If-Range: " + v);
    return t;
  }

  // Writes the bytes of part p from its count on; false when the file refuses them. Bytes
  // past the part's end are not written; with strict set they fail the answer.
  bool Write(TStatusPart& p, const char* data, size_t size, bool strict = false) {
    const int64_t room = p.end - p.start + 1 - p.count;
    if (strict && static_cast<int64_t>(size) > room) {
      overflow_ = true;
      return false;
    }
    size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), room));
    const char* at = data;
    size_t left = size;
    int64_t offset = p.start + p.count;
    while (left > 0) {
      const ssize_t n = ::pwrite(fd_, at, left, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        writeErrno_ = n < 0 ? errno : EIO;
        return false;
      }
      at += n;
      left -= static_cast<size_t>(n);
      offset += n;
    }
    p.check = libdeflate_crc32(p.check, data, size);
    p.hasCheck = true;
    const bool atFrontier = p.start + p.count == frontier_;
    p.count += static_cast<int64_t>(size);
    if (atFrontier) Advance();
    run_.received.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    if (Clock::now() >= nextCheckpoint_) Checkpoint();
    return true;
  }

  void FirstAnswered() {
    firstAnswered_ = true;
    if (run_.firstAnswer) run_.firstAnswer();
  }

  void Checkpoint() {
    nextCheckpoint_ = Clock::now() + kCheckpointEvery;
    if (run_.stateFile.empty() || status_.parts.empty()) return;
    if (digest_) {
      const TDigestState state = digest_->State();
      status_.digest = state.length > 0 ? std::optional(state) : std::nullopt;
    }
    SaveStatus(run_.stateFile, status_);
  }

  // Where the part of the file written without a gap from its first byte ends.
  static int64_t Frontier(const TDownloadStatus& s) {
    int64_t at = 0;
    for (const TStatusPart& p : s.parts) {  // in file order
      if (p.start != at) break;
      at = p.start + p.count;
      if (p.count != p.end - p.start + 1) break;
    }
    return at;
  }

  // The written part grew at its end: the digest hears of it.
  void Advance() {
    frontier_ = Frontier(status_);
    if (digest_) digest_->Written(frontier_);
  }

  // The digest begins (again) for the layout now known, from the kept state when the resume
  // file's bytes were taken.
  //
  // The kept state is trusted as far as the bytes it stands for: the resume file and the file
  // lie in the person's own Download folder, and whoever writes there can change the package
  // as well. A state whose words are wrong makes the digest wrong, and a wrong digest is
  // refused, never taken for the right one; a state made to match another file's prefix is
  // a change of the package by its owner, which nothing on this machine could stop.
  void BeginDigest() {
    if (!resuming_) status_.digest.reset();
    digest_ = std::make_unique<TFileDigest>(fd_, status_.length, status_.digest);
    frontier_ = -1;
    Advance();
  }

  void NewLayout(int64_t total, const net::TResponse& r) {
    status_ = TDownloadStatus{};
    status_.url = run_.url;
    status_.length = total;
    status_.etag = Validator(r, "etag");
    status_.lastModified = Validator(r, "last-modified");
    // A file of a few pieces is split in equal parts at once, one for each connection; a
    // larger one is handed out a piece at a time (see Take).
    const int64_t n = SplitsEvenly(total) ? std::max<int64_t>(1, std::min<int64_t>(run_.partCount, total)) : 1;
    const int64_t size = total / n;
    for (int64_t i = 0; i < n; ++i) {
      TStatusPart p;
      p.start = i * size;
      p.end = i == n - 1 ? total - 1 : p.start + size - 1;
      p.url = run_.url;
      p.hasCheck = true;
      status_.parts.push_back(p);
    }
  }

  bool SplitsEvenly(int64_t total) const {
    const int64_t n = std::max(1, run_.partCount);
    return run_.pieceSize <= 0 && total - (n - 1) * (total / n) <= kPieceSize;  // the last part is the largest
  }

  // The first request: learns the length and whether ranges are honoured. A server that
  // sends the whole file has it written from this very answer.
  Step Probe() {
    auto probe = NewTransfer();
    probe->SetRange(0, 0);
    bool whole = false;
    bool changed = false;
    probe->onResponse = [&](const net::TResponse& r) {
      if (r.status == 206) {
        int64_t start = 0, end = 0, total = 0;
        if (!ParseContentRange(r.Header("content-range"), start, end, total) || start != 0) return false;
        if (!(resuming_ && status_.length == total && SameFile(status_, r))) {
          // A new download, or the file on the server is not the one of the resume file.
          if (!Empty()) return false;
          if (!Admit(total)) return Refused();
          NewLayout(total, r);
        } else if (!Admit(total)) {
          return Refused();
        }
        BeginDigest();
        Publish();
        FirstAnswered();
        return false;  // the byte itself is fetched with its part
      }
      if (r.status == 200 && resuming_ && !IfRangeValue(status_).empty()) {
        changed = true;  // the file is no longer the one of the resume file
        return false;
      }
      if (r.status == 200) {
        int64_t length = -1;
        if (!ParseInt(r.Header("content-length"), length)) return false;
        if (!Empty()) return false;
        if (!Admit(length)) return Refused();
        status_.length = length;
        status_.etag = Validator(r, "etag");
        status_.lastModified = Validator(r, "last-modified");
        status_.parts.push_back(TStatusPart{0, length - 1, 0, run_.url, true, 0});
        BeginDigest();
        Publish();
        whole = true;
        FirstAnswered();
        Checkpoint();
        return length > 0;
      }
      return false;
    };
    // A whole answer that sends more than its length announced is not the file announced.
    probe->onData = [&](const char* data, size_t size) { return !whole || Write(status_.parts[0], data, size, true); };
    const net::TResult result = probe->Perform();
    if (result.failure == net::TFailure::Cancelled || plinth::CancelRequested()) {
      Cancelled();
      return Step::End;
    }
    if (refused_) return Step::End;  // said already
    if (overflow_) {
      Fail("服务器发送的数据超过了它声明的长度(" + plinth::SizeText(status_.length) + ")");
      return Step::End;
    }
    if (writeErrno_) {
      FileFailed(writeErrno_);
      return Step::End;
    }
    if (changed) return Step::Restart;
    if (whole) {
      if (status_.parts[0].count == status_.length) {
        Finish();
      } else {
        Fail(result.Ok() ? "下载的文件不完整" : net::FailureText(result));
      }
      return Step::End;
    }
    if (!firstAnswered_) {
      const long status = result.status;
      if (!result.Ok() && result.failure != net::TFailure::Stopped) {
        Fail(net::FailureText(result));
      } else if (status == 206 || status == 200 || status == 0) {
        Fail("服务器的答复无法使用");
      } else {
        // The server refused the file: the failure names the status it answered.
        const net::TResult refused{net::TFailure::None, status, {}};
        const std::string text = net::FailureText(refused);
        Fail(text.empty() ? "服务器的答复无法使用(HTTP " + std::to_string(status) + ")" : text);
        run_.status = status;
      }
      return Step::End;
    }
    return Step::Go;
  }

  static bool Whole(const TStatusPart& p) { return p.count == p.end - p.start + 1; }

  // The range that begins at start (the ranges are kept in file order).
  TStatusPart& Piece(int64_t start) {
    return *std::lower_bound(status_.parts.begin(), status_.parts.end(), start,
                             [](const TStatusPart& p, int64_t s) { return p.start < s; });
  }

  static bool Taken(const std::vector<TPart>& connections, int64_t start) {
    return std::any_of(connections.begin(), connections.end(), [start](const TPart& s) { return s.piece == start; });
  }

  // Hands the connection the lowest range that nobody fetches yet, cut to a piece; false when
  // there is none, or when it lies too far ahead of the written part (then the connection
  // waits for the one that holds that part back).
  bool Take(const std::vector<TPart>& connections, TPart& slot) {
    for (size_t i = 0; i < status_.parts.size(); ++i) {
      TStatusPart& p = status_.parts[i];
      if (Whole(p) || Taken(connections, p.start)) continue;
      const int64_t from = p.start + p.count;
      if (from - frontier_ > kAheadPieces * pieceSize_) return false;
      if (p.end - from + 1 > pieceSize_) {
        const TStatusPart rest{from + pieceSize_, p.end, 0, run_.url, true, 0};
        p.end = from + pieceSize_ - 1;
        status_.parts.insert(status_.parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest);
        run_.mostParts = std::max<int64_t>(run_.mostParts, static_cast<int64_t>(status_.parts.size()));
      }
      slot.piece = status_.parts[i].start;
      return true;
    }
    return false;
  }

  // A complete range that no connection holds joins the one after it (its check goes on over
  // both), so that the resume file keeps a few ranges, however many pieces went by.
  void Merge(const std::vector<TPart>& connections) {
    for (size_t i = 0; i + 1 < status_.parts.size();) {
      TStatusPart& a = status_.parts[i];
      const TStatusPart& b = status_.parts[i + 1];
      if (!Whole(a) || !a.hasCheck || !b.hasCheck || Taken(connections, a.start) || Taken(connections, b.start)) {
        ++i;
        continue;
      }
      a.check = static_cast<uint32_t>(crc32_combine(a.check, b.check, static_cast<z_off_t>(b.count)));
      a.count += b.count;
      a.end = b.end;
      status_.parts.erase(status_.parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }

  void StartPart(net::TMulti& multi, TPart& slot) {
    const int64_t start = slot.piece;
    const TStatusPart& p = Piece(start);
    slot.changed = slot.bad = false;
    slot.refused = 0;
    slot.transfer = NewTransfer();
    slot.transfer->SetRange(p.start + p.count, p.end);
    slot.transfer->onResponse = [this, &slot, start](const net::TResponse& r) {
      const TStatusPart& p = Piece(start);
      int64_t from = 0, end = 0, total = 0;
      // The whole file instead of the range asked with If-Range, or another file's
      // validators: the file changed on the server.
      slot.changed = r.status == 200 || (r.status == 206 && HasValidators(status_) && !SameFile(status_, r));
      if (slot.changed) return false;
      slot.bad = r.status != 206 || !ParseContentRange(r.Header("content-range"), from, end, total) ||
                 from != p.start + p.count || end != p.end || total != status_.length;
      if (r.status >= 400) slot.refused = r.status;
      return !slot.bad;
    };
    slot.transfer->onData = [this, start](const char* data, size_t size) {
      // Complete: anything the server sends beyond the asked range is not ours.
      TStatusPart& p = Piece(start);
      return !Whole(p) && Write(p, data, size);
    };
    multi.Add(*slot.transfer);
  }

  Step Parts() {
    // The file's blocks are taken at once, so that the parts' writes at their offsets only
    // fill them (where the file system cannot, the writes take them as they come).
    if (status_.length > 0) ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, status_.length);
    pieceSize_ = run_.pieceSize > 0 ? run_.pieceSize : kPieceSize;
    run_.mostParts = std::max<int64_t>(run_.mostParts, static_cast<int64_t>(status_.parts.size()));
    Checkpoint();
    // The connections outlive the multi handle that drives their transfers.
    std::vector<TPart> connections(static_cast<size_t>(std::max(1, run_.partCount)));
    net::TMulti multi;
    const auto startIdle = [&] {
      for (TPart& slot : connections) {
        if (slot.transfer) continue;
        if (slot.piece >= 0 ? Clock::now() >= slot.retryAt : Take(connections, slot)) StartPart(multi, slot);
      }
    };
    startIdle();
    while (!status_.Complete()) {
      auto ended = multi.Run(100);
      if (plinth::CancelRequested()) {
        Cancelled();
        return Step::End;
      }
      if (writeErrno_) {
        FileFailed(writeErrno_);
        return Step::End;
      }
      for (auto& [transfer, result] : ended) {
        const auto it = std::find_if(connections.begin(), connections.end(),
                                     [t = transfer](const TPart& s) { return s.transfer.get() == t; });
        if (it == connections.end()) continue;
        TPart& slot = *it;
        const TStatusPart& p = Piece(slot.piece);
        slot.transfer.reset();
        if (Whole(p)) {
          slot = TPart{};  // free for the next piece
          continue;
        }
        if (slot.changed) return Step::Restart;
        // A piece that failed, or whose answer was not the range asked, is asked again;
        // one that keeps failing without progress ends the download.
        if (p.count > slot.countAtFailure) slot.failures = 0;
        slot.countAtFailure = p.count;
        if (++slot.failures > run_.maxRetries) {
          if (slot.refused > 0) {
            // The server refused the part: the failure names the status it answered.
            Fail(net::FailureText(net::TResult{net::TFailure::None, slot.refused, {}}));
            run_.status = slot.refused;
          } else {
            Fail(slot.bad ? "服务器的答复无法使用" : net::FailureText(result));
          }
          return Step::End;
        }
        slot.retryAt = Clock::now() + std::chrono::milliseconds(run_.retryDelay);
      }
      Merge(connections);
      startIdle();
      if (Clock::now() >= nextCheckpoint_) Checkpoint();
    }
    // Every part has its bytes: the transfers go before the file is finished.
    for (TPart& slot : connections)
      if (slot.transfer) multi.Remove(*slot.transfer);
    connections.clear();
    Merge(connections);
    Finish();
    return Step::End;
  }

  // Every byte is in the file. It is not forced to the disk here: what comes next (the
  // checks, the install) reads it back through the same page cache, and a package lost to
  // a power cut is fetched again. The digest has followed the file as it was written and
  // reads only what it has not yet; a cancel meanwhile keeps its state in the resume file.
  void Finish() {
    struct stat st {};
    const bool ok = ::fstat(fd_, &st) == 0 && st.st_size >= status_.length && ::ftruncate(fd_, status_.length) == 0;
    if (!ok) return FileFailed(errno);
    if (digest_) {
      Advance();
      plinth::TCancel* cancel = plinth::CurrentCancel();
      const uint64_t wake = cancel ? cancel->OnCancel([d = digest_.get()] { d->Interrupt(); }) : 0;
      const auto lastByte = Clock::now();
      run_.sha256 = digest_->Result();
      run_.digestWait = std::chrono::duration<double>(Clock::now() - lastByte).count();
      if (cancel) cancel->Remove(wake);
      run_.hashedHere = digest_->HashedHere();
      if (plinth::CancelRequested()) return Cancelled();
    }
    if (!run_.stateFile.empty()) std::remove(plinth::NativePath(run_.stateFile).c_str());
    run_.end = TEnd::Done;
  }

  TMultipartDownloader::TRun& run_;
  const net::TNetSettings settings_;
  std::string path_;
  int fd_ = -1;
  int writeErrno_ = 0;
  bool resuming_ = false;
  bool firstAnswered_ = false;
  bool refused_ = false;    // the announced length may not be written
  bool overflow_ = false;   // a whole answer sent more than it announced
  TDownloadStatus status_;  // its ranges in file order
  std::unique_ptr<TFileDigest> digest_;
  int64_t frontier_ = 0;  // the file is written without a gap up to here
  int64_t pieceSize_ = kPieceSize;
  Clock::time_point nextCheckpoint_ = Clock::now() + kCheckpointEvery;
};

}  // namespace

int64_t MaxPackageSize() {
  int64_t value = 0;
  const std::string text = common::IniReadString(UpgradeSettingsFile(), "Download", "MaxPackageSize");
  return ParseInt(text, value) && value > 0 ? value : kDefaultMaxPackageSize;
}

bool ParseContentRange(const std::string& text, int64_t& start, int64_t& end, int64_t& total) {
  std::string_view t = text;
  if (t.substr(0, 6) != "bytes ") return false;
  t.remove_prefix(6);
  const size_t dash = t.find('-');
  const size_t slash = t.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return false;
  return ParseInt(t.substr(0, dash), start) && ParseInt(t.substr(dash + 1, slash - dash - 1), end) &&
         ParseInt(t.substr(slash + 1), total) && start <= end && end < total;
}

TMultipartDownloader::TMultipartDownloader(QObject* parent) : QObject(parent), job_(this) {
  connect(&statsTimer_, &QTimer::timeout, this, &TMultipartDownloader::Stats);
}

TMultipartDownloader::~TMultipartDownloader() { Close(); }

int64_t TMultipartDownloader::ContentLength() const { return run_ ? run_->length.load() : 0; }
int64_t TMultipartDownloader::Received() const { return run_ ? run_->received.load() : 0; }

void TMultipartDownloader::Start(const std::string& localFile) {
  Close();
  failure_.clear();
  sha256_.clear();
  httpStatus_ = 0;
  auto run = std::make_shared<TRun>();
  run->url = url_;
  run->stateFile = stateFile_;
  run->localFile = localFile;
  run->partCount = partCount_;
  run->pieceSize = pieceSize_;
  run->retryDelay = retryDelay_;
  run->transferTimeout = transferTimeout_;
  run->maxRetries = maxRetries_;
  run->maxLength = maxLength_ > 0 ? maxLength_ : MaxPackageSize();
  // Statistics from the start (a connection that delivers nothing is judged by them), and
  // one at once when the first answer has come.
  run->firstAnswer = [this] { job_.Post([this] { Stats(); }); };
  statsTimer_.start(statsInterval_);
  run_ = run;
  job_.Start(
      [run] {
        TWorker worker(*run);
        worker.Run();
      },
      [this, run] {
        statsTimer_.stop();
        // Work that raised failed with what it raised (the job logged it).
        if (!job_.ErrorText().isEmpty()) {
          run->end = TEnd::Failed;
          run->why = job_.ErrorText().toStdString();
        }
        failure_ = run->end == TEnd::Done ? std::string() : run->why;
        sha256_ = run->end == TEnd::Done ? run->sha256 : std::string();
        hashedBytes_ = run->hashedHere;
        mostRanges_ = run->mostParts;
        digestWait_ = run->digestWait;
        httpStatus_ = run->end == TEnd::Failed ? run->status : 0;
        Report(run->end);
      });
}

void TMultipartDownloader::Stop(TEnd end) {
  const bool running = job_.Running();
  if (running) {
    job_.Cancel();  // the worker writes the resume file on its way out
    statsTimer_.stop();
  }
  // An abort is always answered, also of a download that is paused or has ended: whoever
  // asked waits for it.
  if (running || end == TEnd::Aborted) Report(end);
}

void TMultipartDownloader::Pause() { Stop(TEnd::Paused); }

void TMultipartDownloader::Abort() { Stop(TEnd::Aborted); }

void TMultipartDownloader::Close() {
  job_.Cancel();
  statsTimer_.stop();
}

void TMultipartDownloader::Stats() {
  if (!run_) return;
  const int64_t length = run_->length.load();
  const int64_t received = run_->received.load();
  const int percent = length > 0 ? static_cast<int>(received * 100 / length) : 0;
  emit ShowStats(percent, received);
}

void TMultipartDownloader::Report(TEnd end) {
  QMetaObject::invokeMethod(
      this, [this, end] { emit RequestDone(end); }, Qt::QueuedConnection);
}

}  // namespace upgrade
