#include "downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "plinth/files.h"

namespace upgrade {
namespace {

constexpr qint64 kReadChunk = 256 * 1024;
constexpr qint64 kReplyBuffer = 1024 * 1024;

bool ParseInt(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

bool WriteAt(int fd, const char* data, qint64 size, int64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(size), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
    offset += n;
  }
  return true;
}

// Continues crc over length bytes of the file from offset; false when they cannot be read.
bool CrcOfRange(int fd, int64_t offset, int64_t length, uint32_t& crc) {
  std::vector<unsigned char> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(length, 1), kReadChunk)));
  uLong value = crc;
  while (length > 0) {
    const ssize_t n = ::pread(fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(length, kReadChunk)), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    value = ::crc32(value, buffer.data(), static_cast<uInt>(n));
    offset += n;
    length -= n;
  }
  crc = static_cast<uint32_t>(value);
  return true;
}

// The validator to send in If-Range: a strong ETag, or else the Last-Modified date; empty
// when the server gave neither (a weak ETag never stands for the same bytes).
QByteArray IfRangeValue(const TDownloadStatus& s) {
  if (!s.etag.empty() && s.etag.rfind("W/", 0) != 0) return QByteArray::fromStdString(s.etag);
  return QByteArray::fromStdString(s.lastModified);
}

// The answer's validator texts, kept only when they can be written and sent back.
std::string Validator(QNetworkReply* reply, const char* header) {
  const std::string text = reply->rawHeader(header).toStdString();
  return IsKeepableValidator(text) ? text : std::string();
}

// Whether an answer describes the file the validators were taken from. Without validators
// only the length tells (checked by the caller).
bool SameFile(const TDownloadStatus& s, QNetworkReply* reply) {
  if (!s.etag.empty()) return Validator(reply, "ETag") == s.etag;
  if (!s.lastModified.empty()) return Validator(reply, "Last-Modified") == s.lastModified;
  return true;
}

}  // namespace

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

TMultipartDownloader::TMultipartDownloader(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)) {
  manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  connect(&statsTimer_, &QTimer::timeout, this, &TMultipartDownloader::Stats);
}

TMultipartDownloader::~TMultipartDownloader() { Close(); }

QNetworkReply* TMultipartDownloader::Get(int64_t from, int64_t to, bool ranged) {
  QNetworkRequest request(QUrl(QString::fromStdString(url_)));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setRawHeader("Cache-Control", "no-cache");
  // A ranged request names the file its bytes must come from: a changed file answers whole.
  const QByteArray ifRange = ranged ? IfRangeValue(status_) : QByteArray();
  if (ranged) request.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(from) + "-" + QByteArray::number(to));
  if (!ifRange.isEmpty()) request.setRawHeader("If-Range", ifRange);
  request.setTransferTimeout(transferTimeout_);
  QNetworkReply* reply = manager_->get(request);
  reply->setProperty("ifRange", !ifRange.isEmpty());
  reply->setReadBufferSize(kReplyBuffer);
  ++requests_;
  return reply;
}

bool TMultipartDownloader::OpenFile(bool truncate) {
  CloseFile();
  const std::string path = plinth::NativePath(localFile_);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
  return fd_ >= 0;
}

void TMultipartDownloader::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TMultipartDownloader::Start(const std::string& localFile) {
  Close();
  localFile_ = localFile;
  running_ = true;
  restarts_ = 0;
  parts_.clear();
  status_ = TDownloadStatus{};
  status_.url = url_;
  ResetChecks();
  // A valid resume file for this address; each part keeps only what the file backs.
  TDownloadStatus loaded;
  resuming_ = false;
  if (!stateFile_.empty() && LoadStatus(stateFile_, url_, loaded)) {
    BackCounts(loaded);
    status_ = std::move(loaded);
    resuming_ = true;
  }
  if (!OpenFile(!resuming_)) {
    running_ = false;
    Report(kFailed);
    return;
  }
  // The first statistics event follows the first answer (see FirstAnswered): before it there
  // is nothing to count, and an error status is reported as such, not judged as a stall.
  statsTimer_.start(statsInterval_);
  SendProbe();
}

void TMultipartDownloader::BackCounts(TDownloadStatus& loaded) {
  const int fd = ::open(plinth::NativePath(localFile_).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  const int64_t size = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  checks_.assign(loaded.parts.size(), TRunningCheck{});
  for (size_t i = 0; i < loaded.parts.size(); ++i) {
    TStatusPart& p = loaded.parts[i];
    uint32_t crc = 0;
    // The counted bytes lie inside the file, and read back to the check kept with them.
    const bool backed = p.count == 0 || (size >= 0 && p.start + p.count <= size && CrcOfRange(fd, p.start, p.count, crc) &&
                                         (!p.hasCheck || crc == p.check));
    if (!backed) {
      p.count = 0;
      crc = 0;
    }
    p.hasCheck = true;
    p.check = crc;
    checks_[i] = TRunningCheck{p.count, crc};
  }
  if (fd >= 0) ::close(fd);
}

void TMultipartDownloader::ResetChecks() {
  JoinCheckpoint();
  checks_.clear();
}

void TMultipartDownloader::UpdateChecks(int fd, TDownloadStatus& snapshot) {
  if (checks_.size() != snapshot.parts.size()) checks_.assign(snapshot.parts.size(), TRunningCheck{});
  for (size_t i = 0; i < snapshot.parts.size(); ++i) {
    TStatusPart& p = snapshot.parts[i];
    TRunningCheck& c = checks_[i];
    if (p.count < c.count) c = TRunningCheck{};
    if (!CrcOfRange(fd, p.start + c.count, p.count - c.count, c.crc)) {
      c = TRunningCheck{};
      p.count = 0;  // what cannot be read back is not counted
    }
    c.count = p.count;
    p.hasCheck = true;
    p.check = c.crc;
  }
}

void TMultipartDownloader::SendProbe() {
  probe_ = Get(0, 0, true);
  QNetworkReply* reply = probe_;
  connect(reply, &QNetworkReply::metaDataChanged, this, &TMultipartDownloader::ProbeAnswered);
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    if (reply != probe_) return;
    ProbeAnswered();
    if (reply == probe_) {  // still the probe: no usable answer came
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      Fail(status == 0 || status == kDone || status == kPaused ? kFailed : status);
    }
  });
}

void TMultipartDownloader::ProbeAnswered() {
  QNetworkReply* reply = probe_;
  if (!reply) return;
  const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!code.isValid()) return;  // no answer yet
  const int status = code.toInt();
  if (status >= 300 && status < 400) return;  // a redirect being followed
  if (status == 206) {
    int64_t start = 0, end = 0, total = 0;
    const std::string range = reply->rawHeader("Content-Range").toStdString();
    const std::string etag = Validator(reply, "ETag");
    const std::string lastModified = Validator(reply, "Last-Modified");
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    probe_ = nullptr;
    if (!ParseContentRange(range, start, end, total) || start != 0) {
      Fail(kFailed);
      return;
    }
    ranged_ = true;
    if (!(resuming_ && status_.length == total && SameFile(status_, reply))) {
      // A new download, or the file on the server is not the one of the resume file.
      if (::ftruncate(fd_, 0) != 0) {
        Fail(kFailed);
        return;
      }
      resuming_ = false;
      ResetChecks();
      status_ = TDownloadStatus{};
      status_.url = url_;
      status_.length = total;
      status_.etag = etag;
      status_.lastModified = lastModified;
      const int64_t n = std::min<int64_t>(partCount_, total);
      const int64_t size = total / n;
      for (int64_t i = 0; i < n; ++i) {
        TStatusPart p;
        p.start = i * size;
        p.end = i == n - 1 ? total - 1 : p.start + size - 1;
        p.url = url_;
        status_.parts.push_back(p);
      }
    }
    FirstAnswered();
    StartParts();
    return;
  }
  if (status == 200 && reply->property("ifRange").toBool()) {
    // The file is no longer the one of the resume file: start afresh.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    probe_ = nullptr;
    StartAfresh();
    return;
  }
  if (status == 200) {
    // The server sends the whole file: it becomes the only part, from this very answer.
    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    bool ok = false;
    const qint64 length = lengthHeader.toLongLong(&ok);
    if (!lengthHeader.isValid() || !ok || length < 0) {
      reply->disconnect(this);
      reply->abort();
      reply->deleteLater();
      probe_ = nullptr;
      Fail(kFailed);
      return;
    }
    ranged_ = false;
    resuming_ = false;
    ResetChecks();
    if (::ftruncate(fd_, 0) != 0) {
      Fail(kFailed);
      return;
    }
    status_ = TDownloadStatus{};
    status_.url = url_;
    status_.length = length;
    status_.etag = Validator(reply, "ETag");
    status_.lastModified = Validator(reply, "Last-Modified");
    reply->disconnect(this);
    probe_ = nullptr;
    if (length == 0) {
      reply->abort();
      reply->deleteLater();
      Finish();
      return;
    }
    FirstAnswered();
    status_.parts.push_back(TStatusPart{0, length - 1, 0, url_});
    parts_.assign(1, TPart{});
    parts_[0].reply = reply;
    parts_[0].headerChecked = true;
    connect(reply, &QNetworkReply::readyRead, this, [this] { PartData(0); });
    connect(reply, &QNetworkReply::finished, this, [this] { PartFinished(0); });
    Checkpoint(true);
    if (reply->bytesAvailable() > 0) PartData(0);
    if (reply->isFinished()) PartFinished(0);
    return;
  }
  reply->disconnect(this);
  reply->abort();
  reply->deleteLater();
  probe_ = nullptr;
  // The first answer's status goes to the owner; 200 and 204 would read as done or paused.
  Fail(status == kPaused ? kFailed : status);
}

void TMultipartDownloader::FirstAnswered() {
  // Queued, so that whatever the event leads to happens outside this answer's handling.
  QTimer::singleShot(0, this, &TMultipartDownloader::Stats);
}

void TMultipartDownloader::StartParts() {
  parts_.assign(status_.parts.size(), TPart{});
  Checkpoint(true);
  bool all = true;
  for (size_t i = 0; i < parts_.size(); ++i) {
    parts_[i].index = static_cast<int>(i);
    const TStatusPart& p = status_.parts[i];
    if (p.count == p.end - p.start + 1) {
      parts_[i].done = true;
    } else {
      all = false;
      StartPart(static_cast<int>(i));
    }
  }
  if (all) Finish();
}

void TMultipartDownloader::StartPart(int index) {
  if (!running_) return;
  TPart& part = parts_[static_cast<size_t>(index)];
  TStatusPart& p = status_.parts[static_cast<size_t>(index)];
  if (!ranged_ && p.count != 0) {  // a server without ranges can only send the file from its start
    JoinCheckpoint();
    p.count = 0;
    if (static_cast<size_t>(index) < checks_.size()) checks_[static_cast<size_t>(index)] = TRunningCheck{};
  }
  QNetworkReply* reply = Get(p.start + p.count, p.end, ranged_);
  part.reply = reply;
  part.headerChecked = false;
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, index] {
    TPart& part = parts_[static_cast<size_t>(index)];
    if (!part.headerChecked) JudgePartHeader(index);
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, index] { PartData(index); });
  connect(reply, &QNetworkReply::finished, this, [this, index] { PartFinished(index); });
}

bool TMultipartDownloader::JudgePartHeader(int index) {
  TPart& part = parts_[static_cast<size_t>(index)];
  bool changed = false;
  if (CheckPartHeader(part, changed)) return true;
  if (changed) {
    StartAfresh();
  } else {
    PartFailed(index);
  }
  return false;
}

void TMultipartDownloader::StartAfresh() {
  // A file that keeps changing under the download ends it rather than starting it forever.
  if (++restarts_ > kMaxRestarts) {
    Fail(kFailed);
    return;
  }
  StopReplies();
  parts_.clear();
  ResetChecks();
  resuming_ = false;
  status_ = TDownloadStatus{};
  status_.url = url_;
  if (::ftruncate(fd_, 0) != 0) {
    Fail(kFailed);
    return;
  }
  SendProbe();
}

bool TMultipartDownloader::CheckPartHeader(TPart& part, bool& changed) {
  QNetworkReply* reply = part.reply;
  if (!reply) return false;
  const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!code.isValid()) return true;  // nothing to judge yet
  const int status = code.toInt();
  if (status >= 300 && status < 400) return true;
  const TStatusPart& p = status_.parts[static_cast<size_t>(part.index)];
  if (ranged_) {
    int64_t start = 0, end = 0, total = 0;
    // The whole file instead of the range asked with If-Range, or another file's validators:
    // the file changed on the server.
    changed = (status == 200 && reply->property("ifRange").toBool()) || (status == 206 && !SameFile(status_, reply));
    if (changed) return false;
    if (status != 206 || !ParseContentRange(reply->rawHeader("Content-Range").toStdString(), start, end, total) ||
        start != p.start + p.count || end != p.end || total != status_.length)
      return false;
  } else {
    if (status != 200 || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() != status_.length) return false;
  }
  part.headerChecked = true;
  return true;
}

void TMultipartDownloader::PartData(int index) {
  TPart& part = parts_[static_cast<size_t>(index)];
  QNetworkReply* reply = part.reply;
  if (!reply || !running_) return;
  if (!part.headerChecked && !JudgePartHeader(index)) return;
  if (!part.headerChecked) return;
  TStatusPart& p = status_.parts[static_cast<size_t>(index)];
  static thread_local std::vector<char> buffer(kReadChunk);
  while (reply->bytesAvailable() > 0) {
    const qint64 n = reply->read(buffer.data(), kReadChunk);
    if (n <= 0) break;
    const int64_t room = p.end - p.start + 1 - p.count;
    const qint64 take = std::min<int64_t>(n, room);
    if (!WriteAt(fd_, buffer.data(), take, p.start + p.count)) {
      Fail(kFailed);  // the disk refuses: no retry helps
      return;
    }
    p.count += take;
    if (p.count == p.end - p.start + 1) {
      // Complete; anything the server sends beyond the asked range is not ours.
      reply->disconnect(this);
      reply->abort();
      reply->deleteLater();
      part.reply = nullptr;
      part.done = true;
      for (const TPart& other : parts_)
        if (!other.done) return;
      Finish();
      return;
    }
  }
}

void TMultipartDownloader::PartFinished(int index) {
  if (!running_) return;
  TPart& part = parts_[static_cast<size_t>(index)];
  QNetworkReply* reply = part.reply;
  if (!reply) return;
  PartData(index);
  if (!running_ || part.done || part.reply != reply) return;
  PartFailed(index);
}

void TMultipartDownloader::PartFailed(int index) {
  TPart& part = parts_[static_cast<size_t>(index)];
  if (QNetworkReply* reply = part.reply) {
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  part.reply = nullptr;
  const TStatusPart& p = status_.parts[static_cast<size_t>(index)];
  if (p.count > part.countAtFailure) part.failures = 0;
  part.countAtFailure = p.count;
  if (++part.failures > maxRetries_) {
    Fail(kFailed);
    return;
  }
  QTimer::singleShot(retryDelay_, this, [this, index] {
    if (!running_ || static_cast<size_t>(index) >= parts_.size()) return;
    TPart& part = parts_[static_cast<size_t>(index)];
    if (part.done || part.reply) return;
    StartPart(index);
  });
}

void TMultipartDownloader::Finish() {
  StopReplies();
  statsTimer_.stop();
  JoinCheckpoint();
  struct stat st{};
  bool ok = fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size >= status_.length &&
            ::ftruncate(fd_, status_.length) == 0 && ::fdatasync(fd_) == 0;
  if (!ok) {
    Fail(kFailed);
    return;
  }
  CloseFile();
  if (!stateFile_.empty()) std::remove(plinth::NativePath(stateFile_).c_str());
  running_ = false;
  Report(kDone);
}

void TMultipartDownloader::Fail(int code) {
  StopReplies();
  statsTimer_.stop();
  if (!status_.parts.empty()) Checkpoint(true);  // what was written stays usable for a later start
  CloseFile();
  running_ = false;
  Report(code);
}

void TMultipartDownloader::StopReplies() {
  auto stop = [this](QPointer<QNetworkReply>& r) {
    if (QNetworkReply* reply = r) {
      reply->disconnect(this);
      reply->abort();
      reply->deleteLater();
    }
    r = nullptr;
  };
  stop(probe_);
  for (TPart& p : parts_) stop(p.reply);
}

void TMultipartDownloader::Pause() {
  if (!running_) return;  // nothing runs: nothing to pause
  StopReplies();
  statsTimer_.stop();
  if (!status_.parts.empty()) Checkpoint(true);
  CloseFile();
  running_ = false;
  Report(kPaused);
}

void TMultipartDownloader::Abort() {
  StopReplies();
  statsTimer_.stop();
  JoinCheckpoint();
  CloseFile();
  running_ = false;
  Report(kAborted);
}

void TMultipartDownloader::Close() {
  StopReplies();
  statsTimer_.stop();
  JoinCheckpoint();
  CloseFile();
  running_ = false;
}

void TMultipartDownloader::Stats() {
  if (!running_) return;
  const int64_t received = status_.Received();
  const int percent = status_.length > 0 ? static_cast<int>(received * 100 / status_.length) : 0;
  if (!status_.parts.empty()) Checkpoint(false);
  emit ShowStats(percent, received);
}

void TMultipartDownloader::Checkpoint(bool wait) {
  if (stateFile_.empty() || fd_ < 0 || status_.parts.empty()) return;
  std::atomic<bool>& busy = checkpointBusy_;
  if (!wait && busy.load()) return;  // the last one is still being written
  JoinCheckpoint();
  const int copy = ::dup(fd_);
  if (copy < 0) return;
  // Every byte counted here was handed to the file before the copy was taken, so
  // flushing the file first makes the counts true on disk.
  // The checks are kept up to date here, off the user-interface thread: each part's new bytes
  // are read back once. Only this work touches them while it runs.
  auto work = [this, copy, file = stateFile_, snapshot = status_, &busy]() mutable {
    ::fdatasync(copy);
    UpdateChecks(copy, snapshot);
    ::close(copy);
    SaveStatus(file, snapshot);
    busy = false;
  };
  busy = true;
  if (wait) {
    work();
  } else {
    checkpoint_ = std::thread(std::move(work));
  }
}

void TMultipartDownloader::JoinCheckpoint() {
  if (checkpoint_.joinable()) checkpoint_.join();
}

void TMultipartDownloader::Report(int code) {
  QMetaObject::invokeMethod(this, [this, code] { emit RequestDone(code); }, Qt::QueuedConnection);
}

}  // namespace upgrade
