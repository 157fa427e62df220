// The multi-part downloader, the download bar and the package job against real servers on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "archives.h"
#include "common/dialogs.h"
#include "downloader.h"
#include "downloader_probe.h"
#include "frm_download.h"
#include "frm_upgrade.h"
#include "heldtool.h"
#include "netstate.h"
#include "plinth/handles.h"
#include "plinth/modal.h"
#include "signature.h"
#include "signing.h"
#include "status.h"
#include "testserver.h"
#include "testsupport.h"
#include "upgrade.h"

namespace fs = std::filesystem;
using namespace upgrade;
using upgradetest::Pattern;
using upgradetest::PublishSigned;
using upgradetest::TBehaviour;
using TEnd = TMultipartDownloader::TEnd;

namespace {

upgradetest::TNetState& Net() {
  static upgradetest::TNetState net;
  return net;
}

std::string Sha(const std::string& bytes) { return upgradetest::Sha256Hex(bytes); }

// Offset where a "bytes=a-b" header starts, -1 for none.
long long RangeStart(const std::string& header) {
  if (header.rfind("bytes=", 0) != 0) return -1;
  return std::stoll(header.substr(6));
}

// The digest reads the file, and keeps its state, in steps of this size.
constexpr int64_t kDigestStep = 1 << 20;

// Where a download held at a byte comes to rest, in pieces of the given size with the byte at
// `at` never sent: every byte before it has come, and the pieces after it as far as a connection
// may run ahead of the written part (four pieces). The digest then has read every whole step
// before that byte.
struct THeld {
  int64_t size, piece, at;
  int64_t Received() const {
    const int64_t k = at / piece;
    return at + std::min(size, (k + 5) * piece) - std::min(size, (k + 1) * piece);
  }
  int64_t Digested() const { return at / kDigestStep * kDigestStep; }
  // The resume file shows that rest, its digest's state included.
  bool Resting(const std::string& statusFile, const std::string& url, TDownloadStatus& saved) const {
    return LoadStatus(statusFile, url, saved) && saved.Received() == Received() &&
           (saved.digest ? saved.digest->length : 0) == Digested();
  }
};

// What a resume file holds, for a failure's message.
std::string Describe(const TDownloadStatus& s) {
  std::string text = "digest " + std::to_string(s.digest ? s.digest->length : 0) + ", ranges";
  for (const TStatusPart& p : s.parts)
    text += " " + std::to_string(p.start) + "-" + std::to_string(p.end) + ":" + std::to_string(p.count);
  return text;
}

// Points of a 3 MB file where a download is held, paused, aborted or killed.
const int64_t kHeldSize = 3 * 1000 * 1000 + 7, kHeldPiece = 256 * 1024;
std::vector<std::pair<const char*, THeld>> HeldPoints() {
  return {
      {"early", {kHeldSize, kHeldPiece, 10}},
      {"inside the first piece", {kHeldSize, kHeldPiece, kHeldPiece - 100}},
      {"mid-file", {kHeldSize, kHeldPiece, kHeldSize / 2 + 12345}},
      {"last piece", {kHeldSize, kHeldPiece, kHeldSize - 100}},
  };
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    Net().Set(true);
    SetCheckUrlTimeout(2000);
    file = app.Path() + "pkg.bin";
  }
  // Runs the downloader until its report; nothing on time-out.
  std::optional<TEnd> Run(TMultipartDownloader& d, int timeoutMs = 20000) {
    std::optional<TEnd> end;
    auto c = QObject::connect(&d, &TMultipartDownloader::RequestDone, [&](TEnd v) { end = v; });
    d.Start(file);
    const bool ended = QTest::qWaitFor([&] { return end.has_value(); }, timeoutMs);
    QObject::disconnect(c);
    EXPECT_TRUE(ended) << "no report";
    return end;
  }
  void Prepare(TMultipartDownloader& d, const std::string& path) {
    d.SetUrl(server.Url(path));
    d.SetStateFile(file + ".Status");
    d.SetRetryDelay(20);
    d.SetStatsInterval(100);
  }
  // Starts the download of path with the server holding its byte held.at, and waits until it
  // rests there with its resume file showing so; code gets the download's reports.
  bool StartHeld(TMultipartDownloader& d, const std::string& path, const THeld& held, std::optional<TEnd>& code) {
    server.SetBehaviour(path, TBehaviour{.holdAt = static_cast<size_t>(held.at)});
    Prepare(d, path);
    TDownloaderProbe::SetPieceSize(d, held.piece);
    QObject::connect(&d, &TMultipartDownloader::RequestDone, [&code](TEnd v) { code = v; });
    d.Start(file);
    TDownloadStatus saved;
    const bool rests = QTest::qWaitFor([&] { return held.Resting(file + ".Status", server.Url(path), saved); }, 15000);
    EXPECT_TRUE(rests) << Describe(saved);
    return rests;
  }

  testsupport::AppFolder app;
  upgradetest::TTestServer server;
  std::string file;
};

TEST_F(Download, CompleteDownloadIsByteIdenticalInFiveRangedParts) {
  const std::string data = Pattern(3 * 1024 * 1024 + 7);
  server.SetFile("pkg.bin", data);
  TMultipartDownloader d;
  Prepare(d, "pkg.bin");
  ASSERT_EQ(Run(d), TEnd::Done);
  EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
  EXPECT_FALSE(fs::exists(file + ".Status")) << "the resume file goes when the file is complete";
  const auto ranges = server.Ranges("pkg.bin");
  ASSERT_EQ(ranges.size(), 6u) << "one probe, five parts";
  EXPECT_EQ(ranges[0], "bytes=0-0");
  std::set<long long> starts;
  for (size_t i = 1; i < ranges.size(); ++i) starts.insert(RangeStart(ranges[i]));
  const long long part = static_cast<long long>(data.size() / 5);
  EXPECT_EQ(starts, (std::set<long long>{0, part, 2 * part, 3 * part, 4 * part}));
}

TEST_F(Download, ServerIgnoringRangesIsFetchedInOnePart) {
  const std::string data = Pattern(700000, 2);
  server.SetFile("whole.bin", data);
  server.SetBehaviour("whole.bin", TBehaviour{.ignoreRanges = true});
  TMultipartDownloader d;
  Prepare(d, "whole.bin");
  ASSERT_EQ(Run(d), TEnd::Done);
  EXPECT_EQ(testsupport::ReadFile(file), data);
  EXPECT_EQ(server.Requests("whole.bin"), 1) << "the probe's answer is the download";
}

TEST_F(Download, PartClosedMidwayContinuesWhereItStopped) {
  const std::string data = Pattern(2 * 1000 * 1000, 3);
  server.SetFile("cut.bin", data);
  server.SetBehaviour("cut.bin", TBehaviour{.closeAfter = 100000, .closeTimes = 3});
  TMultipartDownloader d;
  Prepare(d, "cut.bin");
  ASSERT_EQ(Run(d), TEnd::Done);
  EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
  // Requests after the cut ones ask for the rest of their part only.
  const auto ranges = server.Ranges("cut.bin");
  const long long part = 400000;
  int continued = 0;
  for (const auto& r : ranges)
    if (RangeStart(r) > 0 && RangeStart(r) % part != 0) ++continued;
  // The server cuts three answers; which ones (the probe's or parts', and after how many bytes
  // reached us) depends on timing. At least one cut part went on from what had arrived of it,
  // and no cut cost more than one further range. Counted by distinct range: a request repeated
  // unchanged brings nothing new and does not start a part over (under heavy load one such
  // repeat has been seen).
  EXPECT_GE(continued, 1);
  std::string asked;
  for (const auto& r : ranges) asked += r + "; ";
  EXPECT_LE(std::set<std::string>(ranges.begin(), ranges.end()).size(), 1u + 5u + 3u) << asked;
}

// Whatever status the server refuses the file (or its parts) with, the run fails and says the
// status: a 503 (a busy server) is no abort, a 204 no pause.
TEST_F(Download, AServersRefusalIsAFailureThatNamesItsStatus) {
  struct Case {
    const char* path;
    int status;  // the server's answer; 0: the file is missing
    long seen;
    std::string why;
    bool partsOnly = false;  // the first answer is good, the parts are refused
  };
  const Case cases[] = {
      {"err.bin", 503, 503, "服务器拒绝了请求(HTTP 503)"},
      {"err.bin", 502, 502, "服务器拒绝了请求(HTTP 502)"},
      {"err.bin", 429, 429, "服务器拒绝了请求(HTTP 429)"},
      {"err.bin", 500, 500, "服务器拒绝了请求(HTTP 500)"},
      {"err.bin", 404, 404, "服务器拒绝了请求(HTTP 404)"},
      {"missing.bin", 0, 404, "服务器拒绝了请求(HTTP 404)"},
      {"err.bin", 204, 204, "服务器的答复无法使用(HTTP 204)"},
      {"err.bin", 503, 503, "服务器拒绝了请求(HTTP 503)", true},
      {"err.bin", 429, 429, "服务器拒绝了请求(HTTP 429)", true},
  };
  server.SetFile("err.bin", Pattern(1000));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status) + (c.partsOnly ? " for the parts" : ""));
    server.ClearLog();
    server.SetBehaviour("err.bin",
                        c.partsOnly ? TBehaviour{.statusAfterFirst = c.status} : TBehaviour{.status = c.status});
    TMultipartDownloader d;
    Prepare(d, c.path);
    d.SetMaxRetries(1);
    EXPECT_EQ(Run(d), TEnd::Failed);
    EXPECT_EQ(d.HttpStatus(), c.seen);
    EXPECT_EQ(d.FailureText(), c.why);
  }
}

TEST_F(Download, WrongContentRangeFailsAfterBoundedRetries) {
  server.SetFile("wrong.bin", Pattern(500000));
  server.SetBehaviour("wrong.bin", TBehaviour{.wrongContentRange = true});
  TMultipartDownloader d;
  Prepare(d, "wrong.bin");
  d.SetMaxRetries(2);
  EXPECT_EQ(Run(d), TEnd::Failed);
  EXPECT_LE(server.Requests("wrong.bin"), 1 + 5 * 3) << "retries are bounded";
  // The probe's own range is checked too: bytes 1-1 is not what was asked.
}

TEST_F(Download, StalledPartTimesOutAndFailsWithoutHanging) {
  server.SetFile("stall.bin", Pattern(100000));
  server.SetBehaviour("stall.bin", TBehaviour{.stallRanged = true});
  TMultipartDownloader d;
  Prepare(d, "stall.bin");
  d.SetTransferTimeout(300);
  d.SetMaxRetries(1);
  EXPECT_EQ(Run(d), TEnd::Failed);
}

TEST_F(Download, PauseKeepsEveryByteAndResumeContinuesFromTheCounts) {
  const std::string data = Pattern(3 * 1000 * 1000, 5);
  server.SetFile("slow.bin", data);
  server.SetValidators("slow.bin", "\"slow-1\"", "");  // a resume needs them
  server.SetBehaviour("slow.bin", TBehaviour{.bytesPerSecond = 1000 * 1000});
  TMultipartDownloader d;
  Prepare(d, "slow.bin");
  std::optional<TEnd> code;
  QObject::connect(&d, &TMultipartDownloader::RequestDone, [&](TEnd v) { code = v; });
  d.Start(file);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.Received() > 600000; }, 10000));
  d.Pause();
  ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
  EXPECT_EQ(code, TEnd::Paused);
  TDownloadStatus saved;
  std::string why;
  ASSERT_TRUE(LoadStatus(file + ".Status", server.Url("slow.bin"), saved, &why)) << why;
  EXPECT_EQ(saved.length, static_cast<int64_t>(data.size()));
  EXPECT_GT(saved.Received(), 0);
  const std::string written = testsupport::ReadFile(file);
  for (const TStatusPart& p : saved.parts) {
    if (p.count == 0) continue;  // a part not begun may lie past the end of what was written
    ASSERT_LE(p.start + p.count, static_cast<int64_t>(written.size())) << "part at " << p.start;
    EXPECT_EQ(written.substr(p.start, p.count), data.substr(p.start, p.count)) << "part at " << p.start;
  }

  server.SetBehaviour("slow.bin", TBehaviour{});
  server.ClearLog();
  code.reset();
  d.Start(file);
  ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
  EXPECT_EQ(code, TEnd::Done);
  EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
  std::set<long long> asked;  // the parts' requests (the probe asks for byte 0 alone)
  for (const auto& r : server.Ranges("slow.bin"))
    if (r != "bytes=0-0") asked.insert(RangeStart(r));
  for (const TStatusPart& p : saved.parts) {
    if (p.count == p.end - p.start + 1) continue;
    EXPECT_TRUE(asked.count(p.start + p.count)) << "part at " << p.start << " goes on from " << p.start + p.count;
    if (p.count > 0) {
      EXPECT_FALSE(asked.count(p.start)) << "no byte is fetched twice";
    }
  }
}

TEST_F(Download, FileChangedOnTheServerBetweenPauseAndResumeStartsAfresh) {
  server.SetFile("chg.bin", Pattern(2 * 1000 * 1000, 6));
  server.SetBehaviour("chg.bin", TBehaviour{.bytesPerSecond = 1000 * 1000});
  TMultipartDownloader d;
  Prepare(d, "chg.bin");
  std::optional<TEnd> code;
  QObject::connect(&d, &TMultipartDownloader::RequestDone, [&](TEnd v) { code = v; });
  d.Start(file);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.Received() > 300000; }, 10000));
  d.Pause();
  ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
  const std::string changed = Pattern(2 * 1000 * 1000 + 333, 7);
  server.SetFile("chg.bin", changed);
  server.SetBehaviour("chg.bin", TBehaviour{});
  code.reset();
  d.Start(file);
  ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
  EXPECT_EQ(code, TEnd::Done);
  EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(changed));
}

// The server's validators go into the resume file and come back in If-Range: a file changed
// on the server between pause and resume, with the same length, starts afresh and ends as the
// new file; an unchanged one goes on from the counts.
TEST_F(Download, ValidatorsDecideWhetherAResumeFitsTheServersFile) {
  struct Case {
    const char* name;
    std::string etag1, modified1, etag2, modified2;
    bool changed;
  };
  const std::string may = "Mon, 04 May 2026 10:00:00 GMT", june = "Thu, 04 Jun 2026 10:00:00 GMT";
  const std::vector<Case> cases = {
      {"ETag changed", "\"v1\"", "", "\"v2\"", "", true},
      {"Last-Modified changed", "", may, "", june, true},
      {"both, ETag changed", "\"v1\"", may, "\"v2\"", may, true},
      {"ETag unchanged", "\"v1\"", may, "\"v1\"", may, false},
      {"Last-Modified unchanged", "", may, "", may, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Pattern(2 * 1000 * 1000, 11), after = Pattern(2 * 1000 * 1000, 12);
    server.SetFile("v.bin", before);
    server.SetValidators("v.bin", c.etag1, c.modified1);
    server.SetBehaviour("v.bin", TBehaviour{.bytesPerSecond = 1000 * 1000});
    fs::remove(file);
    fs::remove(file + ".Status");
    TMultipartDownloader d;
    Prepare(d, "v.bin");
    std::optional<TEnd> code;
    QObject::connect(&d, &TMultipartDownloader::RequestDone, [&](TEnd v) { code = v; });
    d.Start(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.Received() > 300000; }, 10000));
    d.Pause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
    TDownloadStatus saved;
    ASSERT_TRUE(LoadStatus(file + ".Status", server.Url("v.bin"), saved));
    EXPECT_EQ(saved.etag, c.etag1);
    EXPECT_EQ(saved.lastModified, c.modified1);

    if (c.changed) server.SetFile("v.bin", after);
    server.SetValidators("v.bin", c.etag2, c.modified2);
    server.SetBehaviour("v.bin", TBehaviour{});
    server.ClearLog();
    code.reset();
    d.Start(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
    EXPECT_EQ(code, TEnd::Done);
    EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(c.changed ? after : before));
    std::set<long long> asked;
    for (const auto& r : server.Ranges("v.bin"))
      if (r != "bytes=0-0") asked.insert(RangeStart(r));
    for (const TStatusPart& p : saved.parts)
      if (p.count > 0 && p.count < p.end - p.start + 1) {
        EXPECT_EQ(asked.count(p.start + p.count), c.changed ? 0u : 1u) << "part at " << p.start;
      }
  }
}

// A resume file is used only when everything in it holds; otherwise the download starts
// afresh and still ends byte-identical.
TEST_F(Download, CorruptResumeFilesAreIgnored) {
  const std::string data = Pattern(1000000, 8);
  server.SetFile("c.bin", data);
  server.SetValidators("c.bin", "\"c-1\"", "");  // a resume needs them
  const std::string url = server.Url("c.bin");
  auto part = [&](int i, long long s, long long e, long long c, const std::string& u) {
    return "[PART_" + std::to_string(i) + "]\r\nStartOffset=" + std::to_string(s) +
           "\r\nEndOffset=" + std::to_string(e) + "\r\nDataCount=" + std::to_string(c) + "\r\nURL=" + u + "\r\n";
  };
  auto global = [&](const std::string& u, const std::string& len, const std::string& n) {
    return "[GLOBAL]\r\nUrl=" + u + "\r\nContentLength=" + len + "\r\nPartCount=" + n + "\r\n";
  };
  struct Case {
    const char* name;
    std::string text;
    bool resumes;
    bool used = true;  // a valid file is used only with validators
  };
  const std::string etag = "ETag='\"c-1\"'\r\n";
  const std::vector<Case> cases = {
      {"valid", global(url, "1000000", "2") + etag + part(0, 0, 499999, 1000, url) + part(1, 500000, 999999, 0, url),
       true},
      {"valid without validators",
       global(url, "1000000", "2") + part(0, 0, 499999, 1000, url) + part(1, 500000, 999999, 0, url), true, false},
      {"other address",
       global(url + "x", "1000000", "2") + part(0, 0, 499999, 1000, url) + part(1, 500000, 999999, 0, url), false},
      {"part address",
       global(url, "1000000", "2") + part(0, 0, 499999, 1000, url) + part(1, 500000, 999999, 0, "http://x/"), false},
      {"overlap", global(url, "1000000", "2") + part(0, 0, 599999, 1000, url) + part(1, 500000, 999999, 0, url), false},
      {"gap", global(url, "1000000", "2") + part(0, 0, 399999, 1000, url) + part(1, 500000, 999999, 0, url), false},
      {"count beyond part",
       global(url, "1000000", "2") + part(0, 0, 499999, 600000, url) + part(1, 500000, 999999, 0, url), false},
      {"end beyond length",
       global(url, "1000000", "2") + part(0, 0, 499999, 10, url) + part(1, 500000, 1000000, 0, url), false},
      {"negative count", global(url, "1000000", "2") + part(0, 0, 499999, -5, url) + part(1, 500000, 999999, 0, url),
       false},
      {"no parts", global(url, "1000000", "0"), false},
      {"too many parts", global(url, "1000000", "99"), false},
      {"missing part", global(url, "1000000", "3") + part(0, 0, 499999, 10, url) + part(1, 500000, 999999, 0, url),
       false},
      {"length no number", global(url, "1e6", "2") + part(0, 0, 499999, 10, url) + part(1, 500000, 999999, 0, url),
       false},
      {"garbage", "\x01\x02[[[=\r\nPART_0=", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(file, data.substr(0, 1000) + std::string(5000, 'Z'));
    testsupport::WriteFile(file + ".Status", c.text);
    TDownloadStatus loaded;
    EXPECT_EQ(LoadStatus(file + ".Status", url, loaded), c.resumes);
    server.ClearLog();
    TMultipartDownloader d;
    Prepare(d, "c.bin");
    ASSERT_EQ(Run(d), TEnd::Done);
    EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
    std::set<long long> asked;
    for (const auto& r : server.Ranges("c.bin")) asked.insert(RangeStart(r));
    EXPECT_EQ(asked.count(1000) == 1, c.resumes && c.used) << "resumed at byte 1000";
  }
}

// The value of a key in a section of a resume file's text replaced (the key added when
// missing).
std::string SetStatusValue(std::string text, const std::string& section, const std::string& key,
                           const std::string& value) {
  const size_t head = text.find("[" + section + "]");
  EXPECT_NE(head, std::string::npos) << section;
  const size_t next = text.find("\r\n[", head + 1);
  const size_t at = text.find("\r\n" + key + "=", head);
  if (at == std::string::npos || at > next) {
    const size_t end = next == std::string::npos ? text.size() : next + 2;
    return text.insert(end, key + "=" + value + "\r\n");
  }
  const size_t from = at + 2 + key.size() + 1;
  return text.replace(from, text.find("\r\n", from) - from, value);
}

// A paused download whose resume file was changed afterwards: a part's count that the file on
// disk cannot back starts that part afresh (or, when the file is no resume file at all, the
// whole download does); the parts that the file backs go on where they stopped. Each case
// ends byte-identical to the server's file.
TEST_F(Download, TamperedResumeCountsStartTheirPartAfresh) {
  const std::string data = Pattern(3 * 1000 * 1000, 10);
  server.SetFile("t.bin", data);
  server.SetValidators("t.bin", "\"t-1\"", "");  // a resume needs them
  server.SetBehaviour("t.bin", TBehaviour{.bytesPerSecond = 1000 * 1000});
  {
    TMultipartDownloader d;
    Prepare(d, "t.bin");
    std::optional<TEnd> code;
    QObject::connect(&d, &TMultipartDownloader::RequestDone, [&](TEnd v) { code = v; });
    d.Start(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.Received() > 600000; }, 10000));
    d.Pause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
  }
  server.SetBehaviour("t.bin", TBehaviour{});
  const std::string pausedFile = testsupport::ReadFile(file);
  const std::string pausedStatus = testsupport::ReadFile(file + ".Status");
  TDownloadStatus saved;
  ASSERT_TRUE(LoadStatus(file + ".Status", server.Url("t.bin"), saved));
  ASSERT_EQ(saved.parts.size(), 5u);
  const TStatusPart& first = saved.parts[0];
  const TStatusPart& last = saved.parts[4];
  const int64_t size = static_cast<int64_t>(pausedFile.size());
  ASSERT_LT(first.count + 1000, first.end - first.start) << "the first part is unfinished";
  ASSERT_GT(last.count, 0);
  ASSERT_LT(last.count, last.end - last.start + 1) << "the last part is unfinished";
  ASSERT_LE(last.start + last.count, size);
  // Each check is the plain CRC-32 of the counted bytes (zlib's here), the sum every build
  // writes and reads back.
  for (const TStatusPart& p : saved.parts) {
    ASSERT_TRUE(p.hasCheck);
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data() + p.start);
    EXPECT_EQ(p.check, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(p.count)))) << "part at " << p.start;
  }

  enum class Resumes { Part, Nothing };  // only the tampered part starts afresh, or everything does
  struct Case {
    const char* name;
    int part;
    const char* key;
    std::string value;
    Resumes resumes;
  };
  const std::vector<Case> cases = {
      {"raised inside its range and the file", 0, "DataCount", std::to_string(first.end - first.start), Resumes::Part},
      {"raised by one byte", 0, "DataCount", std::to_string(first.count + 1), Resumes::Part},
      {"past the file size", 4, "DataCount", std::to_string(size - last.start + 1), Resumes::Part},
      {"check changed", 0, "DataCheck", "00000000", Resumes::Part},
      {"check garbage", 0, "DataCheck", "zz", Resumes::Part},
      {"past its range", 0, "DataCount", std::to_string(first.end - first.start + 2), Resumes::Nothing},
      {"negative", 0, "DataCount", "-5", Resumes::Nothing},
      {"garbage", 0, "DataCount", "12abc", Resumes::Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(file, pausedFile);
    testsupport::WriteFile(file + ".Status",
                           SetStatusValue(pausedStatus, "PART_" + std::to_string(c.part), c.key, c.value));
    server.ClearLog();
    TMultipartDownloader d;
    Prepare(d, "t.bin");
    ASSERT_EQ(Run(d), TEnd::Done);
    EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
    std::set<long long> asked;
    for (const auto& r : server.Ranges("t.bin"))
      if (r != "bytes=0-0") asked.insert(RangeStart(r));
    for (int i = 0; i < 5; ++i) {
      const TStatusPart& p = saved.parts[static_cast<size_t>(i)];
      const bool afresh = c.resumes == Resumes::Nothing || i == c.part;
      if (p.count == 0 || p.count == p.end - p.start + 1) continue;
      EXPECT_EQ(asked.count(afresh ? p.start : p.start + p.count), 1u) << "part " << i;
    }
  }
}

// ---- kill and resume ----------------------------------------------------------------------

TEST_F(Download, KilledDownloadResumesFromItsCheckpoint) {
  const std::string data = Pattern(3 * 1000 * 1000, 9);
  server.SetFile("k.bin", data);
  server.SetValidators("k.bin", "\"k-1\"", "");  // a resume needs them
  server.SetBehaviour("k.bin", TBehaviour{.bytesPerSecond = 500 * 1000});
  QProcess child;
  child.start(QString::fromUtf8(UPGRADE_FETCH),
              {QString::fromStdString(server.Url("k.bin")), QString::fromStdString(file)});
  ASSERT_TRUE(child.waitForStarted());
  TDownloadStatus saved;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return LoadStatus(file + ".Status", server.Url("k.bin"), saved) && saved.Received() > 400000; }, 15000));
  child.kill();
  child.waitForFinished();
  ASSERT_TRUE(LoadStatus(file + ".Status", server.Url("k.bin"), saved));
  server.SetBehaviour("k.bin", TBehaviour{});
  server.ClearLog();
  TMultipartDownloader d;
  Prepare(d, "k.bin");
  ASSERT_EQ(Run(d), TEnd::Done);
  EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
  std::set<long long> asked;
  for (const auto& r : server.Ranges("k.bin"))
    if (r != "bytes=0-0") asked.insert(RangeStart(r));
  for (const TStatusPart& p : saved.parts)
    if (p.count > 0 && p.count < p.end - p.start + 1) {
      EXPECT_FALSE(asked.count(p.start)) << "part " << p.start;
    }
}

// ---- the digest ---------------------------------------------------------------------------

// The digest computed while the file arrives is the file's SHA-256, however the file came: in
// equal parts, in pieces (some of them cut short and continued), in one whole answer, as a single
// byte; every byte is read for it once.
TEST_F(Download, TheDigestIsTheFilesSha256HoweverItArrived) {
  struct Case {
    const char* name;
    size_t size;
    int64_t piece;  // 0: as the downloader chooses
    TBehaviour behaviour;
  };
  const std::vector<Case> cases = {
      {"equal parts", 3 * 1000 * 1000 + 7, 0, {}},
      {"pieces", 3 * 1000 * 1000 + 7, 64 * 1024, {}},
      {"pieces cut short", 2 * 1000 * 1000, 100000, TBehaviour{.closeAfter = 30000, .closeTimes = 4}},
      {"whole answer", 700001, 0, TBehaviour{.ignoreRanges = true}},
      {"one byte", 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    const std::string data = Pattern(c.size, 20);
    server.SetFile("h.bin", data);
    server.SetBehaviour("h.bin", c.behaviour);
    TMultipartDownloader d;
    Prepare(d, "h.bin");
    TDownloaderProbe::SetPieceSize(d, c.piece);
    ASSERT_EQ(Run(d), TEnd::Done);
    EXPECT_EQ(d.Sha256(), Sha(data));
    EXPECT_EQ(TDownloaderProbe::HashedBytes(d), static_cast<int64_t>(c.size));
    EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
  }
}

// The connections take pieces in file order: a piece held back stops the others four pieces
// past it (the digest, which follows the written part, is never further behind), and the
// finished ranges merge, so that the resume file holds two ranges however many pieces went by. A whole run over many
// pieces never holds more than a few ranges at once.
TEST_F(Download, PiecesAreTakenInFileOrderAndFinishedOnesMerge) {
  const THeld held{kHeldSize, 64 * 1024, kHeldSize / 2};
  const std::string data = Pattern(static_cast<size_t>(held.size), 22);
  server.SetFile("o.bin", data);
  server.SetValidators("o.bin", "\"o-1\"", "");
  TMultipartDownloader d;
  std::optional<TEnd> code;
  ASSERT_TRUE(StartHeld(d, "o.bin", held, code));
  const int64_t heldPiece = held.at / held.piece;
  for (const auto& r : server.Ranges("o.bin")) {
    EXPECT_LE(RangeStart(r), (heldPiece + 4) * held.piece) << r << ": no piece further ahead is asked for";
  }
  d.Pause();
  ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
  TDownloadStatus saved;
  ASSERT_TRUE(LoadStatus(file + ".Status", server.Url("o.bin"), saved));
  ASSERT_EQ(saved.parts.size(), 2u) << "the written part up to the end of the held piece, the rest";
  EXPECT_EQ(saved.parts[0].start, 0);
  EXPECT_EQ(saved.parts[0].end, (heldPiece + 1) * held.piece - 1);
  EXPECT_EQ(saved.parts[0].count, held.at);
  EXPECT_EQ(saved.parts[1].count, 4 * held.piece) << "the four pieces past it";

  server.SetBehaviour("o.bin", {});
  code.reset();
  ASSERT_EQ(Run(d), TEnd::Done);
  EXPECT_EQ(d.Sha256(), Sha(data));
  EXPECT_LE(TDownloaderProbe::MostRanges(d), 2 * 5 + 2) << "about 46 pieces went by";
}

// A resume file of five equal parts, as earlier versions wrote it, is taken up: each part goes on
// from its count, fetched in pieces in file order, and the digest (of which it kept nothing) is
// the file's.
TEST_F(Download, AResumeFileOfFiveEqualPartsGoesOnInPieces) {
  const std::string data = Pattern(3 * 1000 * 1000, 26);
  server.SetFile("e.bin", data);
  server.SetValidators("e.bin", "\"e-1\"", "");
  const std::string url = server.Url("e.bin");
  const int64_t part = static_cast<int64_t>(data.size()) / 5, counted = 100000;
  std::string status = "[GLOBAL]\r\nUrl=" + url + "\r\nContentLength=" + std::to_string(data.size()) +
                       "\r\nPartCount=5\r\nETag='\"e-1\"'\r\n";
  std::string onDisk(data.size(), '\0');
  for (int64_t i = 0; i < 5; ++i) {
    const int64_t start = i * part;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(data.data() + start), static_cast<uInt>(counted));
    char check[16];
    std::snprintf(check, sizeof check, "%08lx", crc);
    status += "[PART_" + std::to_string(i) + "]\r\nStartOffset=" + std::to_string(start) +
              "\r\nEndOffset=" + std::to_string(start + part - 1) + "\r\nDataCount=" + std::to_string(counted) +
              "\r\nURL=" + url + "\r\nDataCheck=" + check + "\r\n";
    onDisk.replace(static_cast<size_t>(start), static_cast<size_t>(counted), data, static_cast<size_t>(start),
                   static_cast<size_t>(counted));
  }
  testsupport::WriteFile(file, onDisk);
  testsupport::WriteFile(file + ".Status", status);
  TMultipartDownloader d;
  Prepare(d, "e.bin");
  TDownloaderProbe::SetPieceSize(d, 64 * 1024);
  ASSERT_EQ(Run(d), TEnd::Done);
  EXPECT_EQ(d.Sha256(), Sha(data));
  EXPECT_EQ(TDownloaderProbe::HashedBytes(d), static_cast<int64_t>(data.size()));
  EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
  std::set<long long> asked;
  for (const auto& r : server.Ranges("e.bin"))
    if (r != "bytes=0-0") asked.insert(RangeStart(r));
  for (int64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(asked.count(i * part + counted), 1u) << "part " << i << " goes on from its count";
    EXPECT_EQ(asked.count(i * part), 0u) << "part " << i << " is not fetched again";
  }
  EXPECT_LE(TDownloaderProbe::MostRanges(d), 16) << "within what earlier versions could read";
}

// A download paused or aborted at points of the file goes on with its digest from the state
// kept in the resume file: what the digest reads again is only what that state did not cover,
// and the result is the file's SHA-256, as a fresh download's.
TEST_F(Download, AResumedDigestGoesOnFromItsKeptStateAfterAPauseOrAnAbort) {
  const std::string data = Pattern(static_cast<size_t>(kHeldSize), 23);
  server.SetFile("r.bin", data);
  server.SetValidators("r.bin", "\"r-1\"", "");
  for (const bool abort : {false, true})
    for (const auto& [name, held] : HeldPoints()) {
      SCOPED_TRACE(std::string(name) + (abort ? ", aborted" : ", paused"));
      fs::remove(file);
      fs::remove(file + ".Status");
      TMultipartDownloader d;
      std::optional<TEnd> code;
      ASSERT_TRUE(StartHeld(d, "r.bin", held, code));
      abort ? d.Abort() : d.Pause();
      ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
      server.SetBehaviour("r.bin", {});
      code.reset();
      ASSERT_EQ(Run(d), TEnd::Done);  // the same downloader: its last run has ended first
      EXPECT_EQ(d.Sha256(), Sha(data));
      EXPECT_EQ(TDownloaderProbe::HashedBytes(d), held.size - held.Digested()) << "the kept prefix is not read again";
      EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
    }
}

// The same with the downloading process killed (SIGKILL) at those points: the last checkpoint's
// digest state is taken up by the next start.
TEST_F(Download, AResumedDigestGoesOnFromItsKeptStateAfterAKill) {
  const std::string data = Pattern(static_cast<size_t>(kHeldSize), 24);
  server.SetFile("k2.bin", data);
  server.SetValidators("k2.bin", "\"k2-1\"", "");
  for (const auto& [name, held] : HeldPoints()) {
    SCOPED_TRACE(name);
    fs::remove(file);
    fs::remove(file + ".Status");
    server.SetBehaviour("k2.bin", TBehaviour{.holdAt = static_cast<size_t>(held.at)});
    QProcess child;
    child.start(QString::fromUtf8(UPGRADE_FETCH), {QString::fromStdString(server.Url("k2.bin")),
                                                   QString::fromStdString(file), QString::number(held.piece)});
    ASSERT_TRUE(child.waitForStarted());
    TDownloadStatus saved;
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.Resting(file + ".Status", server.Url("k2.bin"), saved); }, 15000))
        << Describe(saved);
    child.kill();
    child.waitForFinished();
    server.SetBehaviour("k2.bin", {});
    TMultipartDownloader d;
    Prepare(d, "k2.bin");
    TDownloaderProbe::SetPieceSize(d, held.piece);
    ASSERT_EQ(Run(d), TEnd::Done);
    EXPECT_EQ(d.Sha256(), Sha(data));
    EXPECT_EQ(TDownloaderProbe::HashedBytes(d), held.size - held.Digested());
    EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
  }
}

// A download paused with a kept digest, resumed under a changed package or resume file.
class KeptDigest : public Download {
 protected:
  void SetUp() override {
    Download::SetUp();
    data = Pattern(static_cast<size_t>(held.size), 25);
    server.SetFile("p.bin", data);
    server.SetValidators("p.bin", "\"p-1\"", "");
    TMultipartDownloader d;
    std::optional<TEnd> code;
    ASSERT_TRUE(StartHeld(d, "p.bin", held, code));
    d.Pause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value() && !d.Running(); }, 20000));
    d.Close();
    server.SetBehaviour("p.bin", {});
    ASSERT_GT(held.Digested(), 0);
  }
  // The paused download taken up again from this file and resume file.
  TMultipartDownloader& Resume(const std::string& bytes, const std::string& status) {
    testsupport::WriteFile(file, bytes);
    testsupport::WriteFile(file + ".Status", status);
    resumed = std::make_unique<TMultipartDownloader>();
    Prepare(*resumed, "p.bin");
    TDownloaderProbe::SetPieceSize(*resumed, held.piece);
    return *resumed;
  }

  // Held inside the third piece of the second MiB, four pieces run ahead of it.
  const THeld held{kHeldSize, 256 * 1024, 2 * kDigestStep + 1000};
  std::string data;
  std::unique_ptr<TMultipartDownloader> resumed;
};

// Bytes changed on disk while paused: inside the part written without a gap (which the kept
// digest's prefix lies in), that range starts afresh and the digest starts again from the first
// byte; in the pieces past it, that range starts afresh and the digest goes on. Never does a digest come out
// that is not the file's.
TEST_F(KeptDigest, APackageChangedWhilePausedNeverYieldsAWrongDigest) {
  const std::string pausedFile = testsupport::ReadFile(file);
  const std::string pausedStatus = testsupport::ReadFile(file + ".Status");
  struct Case {
    const char* name;
    int64_t offset;
    bool keeps;  // the kept digest goes on
  };
  const std::vector<Case> cases = {
      {"inside the hashed prefix", 100, false},
      {"at the end of the hashed prefix", held.Digested() - 1, false},
      {"in the written part, past the hashed prefix", held.Digested() + 500, false},
      {"in the pieces past the held one", held.at + 2 * held.piece, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = pausedFile;
    changed[static_cast<size_t>(c.offset)] ^= 0x5a;
    TMultipartDownloader& d = Resume(changed, pausedStatus);
    ASSERT_EQ(Run(d), TEnd::Done);
    EXPECT_EQ(d.Sha256(), Sha(data));
    EXPECT_EQ(TDownloaderProbe::HashedBytes(d), held.size - (c.keeps ? held.Digested() : 0));
    EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
  }
}

// The digest's keys of a resume file that cannot be taken (not a number, not whole blocks, past
// what the file backs, words that are no words) are no kept digest: it starts from the first
// byte and comes out right. Words that were changed make the digest wrong; that is what the
// package's check then refuses (below).
TEST_F(KeptDigest, ResumeFileDigestKeysThatCannotBeTakenStartTheDigestAfresh) {
  const std::string pausedFile = testsupport::ReadFile(file);
  const std::string pausedStatus = testsupport::ReadFile(file + ".Status");
  const std::string length = std::to_string(held.Digested());
  TDownloadStatus saved;
  ASSERT_TRUE(LoadStatus(file + ".Status", server.Url("p.bin"), saved));
  ASSERT_TRUE(saved.digest.has_value());
  const std::string words = DigestWordsText(saved.digest->words);
  std::string changedWords = words;
  changedWords[0] = changedWords[0] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    const char* key;
    std::string value;
    bool right;  // the digest that comes out is the file's
    int64_t hashed;
  };
  const std::vector<Case> cases = {
      {"length no number", "DigestLength", "12ab", true, held.size},
      {"length no whole blocks", "DigestLength", std::to_string(held.Digested() + 1), true, held.size},
      {"length past the written part", "DigestLength", std::to_string((held.at / 64 + 1) * 64), true, held.size},
      {"length past the file", "DigestLength", std::to_string(held.size + 64), true, held.size},
      {"words no hex", "DigestState", std::string(64, 'z'), true, held.size},
      {"words cut short", "DigestState", words.substr(1), true, held.size},
      {"no words", "DigestState", "", true, held.size},
      {"words changed", "DigestState", changedWords, false, held.size - held.Digested()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMultipartDownloader& d = Resume(pausedFile, SetStatusValue(pausedStatus, "GLOBAL", c.key, c.value));
    ASSERT_EQ(Run(d), TEnd::Done);
    EXPECT_EQ(d.Sha256() == Sha(data), c.right) << d.Sha256();
    EXPECT_EQ(d.Sha256().size(), 64u);
    EXPECT_EQ(TDownloaderProbe::HashedBytes(d), c.hashed);
    EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data)) << "the file itself is right";
  }
}

// ---- the bar ------------------------------------------------------------------------------

class Bar : public Download {
 protected:
  void SetUp() override {
    Download::SetUp();
    fs::copy_file(UNPACK_TOOL, app.Path() + kUnpackTool);
    upgradetest::TrustTestKey(app);
    // Every message box is written down and answered at once.
    plinth::SetModalAnswer([this](QDialog& d) {
      if (auto* box = dynamic_cast<common::TMsgForm*>(&d))
        messages.push_back(box->MessageLabel()->text().toStdString());
      return 1;
    });
  }
  void TearDown() override { plinth::SetModalAnswer(nullptr); }
  std::unique_ptr<TTaskObj> Task(const std::string& path, const std::string& local, int mode = 0) {
    auto t = std::make_unique<TTaskObj>();
    t->address = server.Url(path);
    t->localFile = app.Path() + local;
    t->mode = mode;
    t->done = [this](TTaskObj*, TState state) { reports.push_back(state); };
    return t;
  }
  // Quick retries. Statistics every statsMs: the stall rule gives up at the tenth empty one, so
  // only the tests of that rule and of the ticks take them often; for the others ten cannot pass
  // before the end, however slowly the machine runs.
  void Fast(TFrmDownload& bar, int statsMs = 5000) {
    bar.Downloader().SetRetryDelay(20);
    bar.Downloader().SetStatsInterval(statsMs);
  }
  bool WaitReport(int ms = 20000) {
    return QTest::qWaitFor([&] { return !reports.empty(); }, ms);
  }
  std::vector<TState> reports;
  std::vector<std::string> messages;
};

const char* kInstaller =
    "#!/bin/sh\nsleep 0.3\nprintf '%s|%s|%s' \"$1\" \"$2\" \"$#\" > \"$(dirname \"$0\")/ran.txt\"\n";

TEST_F(Bar, ProgramIsRunWithItsArgumentsAndWaitedFor) {
  PublishSigned(server, "setup.exe", kInstaller);
  TFrmDownload bar;
  Fast(bar);
  auto t = Task("setup.exe", "Setup.EXE");
  t->params = "one \"two three\"";
  t->program = true;
  bar.Enqueue(std::move(t));
  bar.StartNext();
  ASSERT_TRUE(WaitReport());
  EXPECT_EQ(reports, std::vector<TState>{TState::Done});
  EXPECT_EQ(app.Read("ran.txt"), "one|two three|2") << "reported only after the program ended";
  EXPECT_FALSE(app.Exists("Setup.EXE")) << "the program file is deleted";
  EXPECT_FALSE(bar.Busy());
}

// Every failure is said to the person (through the modal seam) before the run reports it.
TEST_F(Bar, PackageThatFailsItsChecksOrCannotStartIsSaidAndReported) {
  struct Case {
    const char* name;
    std::string file;  // served signed
    std::string body;
    std::string sha;
    TBehaviour behaviour;
    TState expected;
    std::string message;  // "@" stands for the package's address
    bool signedPackage = true;
  };
  const std::string good = kInstaller;
  const std::vector<Case> cases = {
      {"not a program", "p.exe", std::string("MZ\x90\x00garbage", 10), "", {}, TState::Failed, "安装程序无法启动！"},
      {"digest differs", "p.exe", good, std::string(64, 'a'), {}, TState::Failed, "升级包的校验和不正确，不能安装！"},
      {"digest matches", "p.exe", good, Sha(good), {}, TState::Done, ""},
      {"digest matches, unsigned",
       "u.exe",
       good,
       Sha(good),
       {},
       TState::Failed,
       "无法下载升级包的签名(服务器拒绝了请求(HTTP 404))，升级包不能安装！",
       false},
      {"archive refused",
       "p.zip",
       "this is no archive",
       "",
       {},
       TState::Failed,
       "升级包无法解压：升级包已损坏或不是压缩包"},
      {"download that keeps failing", "p.exe", good, "", TBehaviour{.wrongContentRange = true}, TState::Failed,
       "文件下载失败(@)：服务器的答复无法使用！"},
      {"connection that delivers nothing", "p.exe", good, "", TBehaviour{.stallRanged = true}, TState::Cancelled,
       "连接下载服务器失败，下载没有完成！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    messages.clear();
    if (c.signedPackage) {
      PublishSigned(server, c.file, c.body);
    } else {
      server.SetFile(c.file, c.body);
    }
    server.SetBehaviour(c.file, c.behaviour);
    TFrmDownload bar;
    Fast(bar, c.behaviour.stallRanged ? 50 : 5000);
    auto t = Task(c.file, c.file);
    t->program = true;
    t->sha256 = c.sha;
    bar.Enqueue(std::move(t));
    bar.StartNext();
    ASSERT_TRUE(WaitReport());
    EXPECT_EQ(reports, std::vector<TState>{c.expected});
    // A failed download keeps its file; a package that arrived is gone, run or refused.
    if (!c.behaviour.wrongContentRange) {
      EXPECT_FALSE(app.Exists(c.file));
    }
    std::string message = c.message;
    if (const size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, server.Url(c.file));
    EXPECT_EQ(messages, message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message});
  }
}

// An address that answers an error status is a failed download, said with its status: not
// one given up as stalled, nor a cancel (a busy server's 503): the statistics, and with them
// the stall rule, begin with the first answer.
TEST_F(Bar, ErrorStatusOfThePackageAddressIsAFailure) {
  for (const int status : {503, 502, 429, 404, 403, 500}) {
    SCOPED_TRACE(status);
    reports.clear();
    messages.clear();
    server.SetFile("gone.exe", kInstaller);
    server.SetBehaviour("gone.exe", TBehaviour{.status = status});
    TFrmDownload bar;
    Fast(bar);
    int events = 0;
    QObject::connect(&bar.Downloader(), &TMultipartDownloader::ShowStats, [&] { ++events; });
    bar.Downloader().SetStatsInterval(5000);  // no tick before the answer
    auto t = Task("gone.exe", "gone.exe");
    t->program = true;
    bar.Enqueue(std::move(t));
    bar.StartNext();
    ASSERT_TRUE(WaitReport());
    EXPECT_EQ(reports, std::vector<TState>{TState::Failed});
    EXPECT_EQ(events, 0) << "nothing to count before the first answer";
    EXPECT_NE(bar.StallCounter(), TFrmDownload::kStallGaveUp);
    const std::string address = server.Url("gone.exe");
    EXPECT_EQ(messages,
              std::vector<std::string>{status == 404 ? "服务器上没有这个文件(HTTP 404)：" + address + "！"
                                                     : "文件下载失败(" + address + ")：服务器拒绝了请求(HTTP " +
                                                           std::to_string(status) + ")！"});
    EXPECT_FALSE(app.Exists("ran.txt"));
  }
}

TEST_F(Bar, OtherFilesStayAndTwoTasksShowTheirNumbers) {
  server.SetFile("a.dat", Pattern(1000, 1));
  server.SetFile("b.dat", Pattern(2000, 2));
  TFrmDownload bar;
  Fast(bar);
  bar.Enqueue(Task("a.dat", "a.dat", 1));
  bar.Enqueue(Task("b.dat", "b.dat", 1));
  bar.StartNext();
  EXPECT_EQ(bar.Prefix(), "1/2  ");
  ASSERT_TRUE(WaitReport());
  QTest::qWait(100);
  EXPECT_EQ(reports, std::vector<TState>{TState::Done}) << "one report for the run";
  EXPECT_EQ(bar.Prefix(), "  ");
  EXPECT_EQ(app.Read("a.dat"), Pattern(1000, 1));
  EXPECT_EQ(app.Read("b.dat"), Pattern(2000, 2));
  // Counting goes on in later runs of the same bar.
  reports.clear();
  bar.Enqueue(Task("a.dat", "a2.dat", 1));
  bar.Enqueue(Task("b.dat", "b2.dat", 1));
  bar.StartNext();
  EXPECT_EQ(bar.Prefix(), "3/2  ");
  ASSERT_TRUE(WaitReport());
}

TEST_F(Bar, AbortDeletesFilesAndReportsByMode) {
  for (const bool paused : {false, true})
    for (int mode : {0, 2, 3}) {
      SCOPED_TRACE(std::to_string(mode) + (paused ? ", paused first" : ""));
      reports.clear();
      server.SetFile("big.bin", Pattern(4 * 1000 * 1000));
      server.SetBehaviour("big.bin", TBehaviour{.bytesPerSecond = 200 * 1000});
      server.SetFile("q.exe", "x");
      TFrmDownload bar;
      Fast(bar);
      int cancels = 0;
      QObject ctx;
      bar.SetOnCancel([&] { ++cancels; }, &ctx);
      bar.Enqueue(Task("big.bin", "big.bin", mode));
      auto queued = Task("q.exe", "q.exe");
      queued->program = true;
      app.Write("q.exe", "old");
      bar.Enqueue(std::move(queued));
      bar.StartNext();
      ASSERT_TRUE(QTest::qWaitFor([&] { return bar.Downloader().Received() > 0; }, 10000));
      if (paused) {
        // A paused download is aborted as well: nothing is running that could answer.
        bar.imgPauseClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.Downloader().Running(); }, 10000));
      }
      bar.imgAbortClick();
      EXPECT_EQ(cancels, 1);
      EXPECT_FALSE(bar.isVisible());
      ASSERT_TRUE(WaitReport());
      EXPECT_EQ(reports, std::vector<TState>{mode == kModeForced ? TState::Failed : TState::Cancelled});
      EXPECT_FALSE(app.Exists("big.bin"));
      EXPECT_FALSE(app.Exists("big.bin.Status"));
      EXPECT_FALSE(app.Exists("q.exe")) << "queued program downloads go too";
      EXPECT_EQ(bar.QueueSize(), 0u);
    }
}

TEST_F(Bar, OfflinePausesWithinATickAndOnlineResumes) {
  const std::string data = Pattern(2 * 1000 * 1000, 4);
  server.SetFile("o.bin", data);
  server.SetValidators("o.bin", "\"o-1\"", "");  // a resume needs them
  server.SetBehaviour("o.bin", TBehaviour{.bytesPerSecond = 400 * 1000});
  TFrmDownload bar;
  Fast(bar, 500);  // a tick notices the offline state soon; ten empty ones take 5 s
  bar.Enqueue(Task("o.bin", "o.bin", 1));
  bar.StartNext();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar.Downloader().Received() > 100000; }, 10000));
  Net().Set(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar.LabelText() == kTextOffline; }, 10000));
  EXPECT_EQ(bar.Tag(), TFrmDownload::TTag::Resume);
  EXPECT_FALSE(bar.Downloader().Running());
  EXPECT_TRUE(bar.Busy());
  QTest::qWait(300);
  EXPECT_EQ(bar.LabelText(), QString(kTextOffline)) << "stays paused while offline";
  server.SetBehaviour("o.bin", TBehaviour{});
  Net().Set(true);
  ASSERT_TRUE(WaitReport());
  EXPECT_EQ(reports, std::vector<TState>{TState::Done});
  EXPECT_EQ(Sha(app.Read("o.bin")), Sha(data));
}

TEST_F(Bar, StallRuleGivesUpAtTheTenthEmptyStatistics) {
  server.SetFile("s.bin", Pattern(100000));
  server.SetBehaviour("s.bin", TBehaviour{.stallRanged = true});
  TFrmDownload bar;
  Fast(bar, 50);
  int events = 0;
  QObject::connect(&bar.Downloader(), &TMultipartDownloader::ShowStats, [&] { ++events; });
  bar.Enqueue(Task("s.bin", "s.bin", 1));
  bar.StartNext();
  ASSERT_TRUE(WaitReport());
  EXPECT_EQ(reports, std::vector<TState>{TState::Cancelled});
  EXPECT_EQ(events, 10) << "the address answered, so only the count ended it";
  EXPECT_EQ(bar.StallCounter(), TFrmDownload::kStallGaveUp);
  EXPECT_EQ(bar.LabelText(), QString("  ") + kTextFailed);
  EXPECT_FALSE(app.Exists("s.bin"));
}

// The stall rule looks at recent progress: a connection trickling a byte a second, which
// never leaves the total at zero, gives up once a window passed with too little; a steady
// download under the same window ends well. (The window is shortened here; it is a minute.)
TEST_F(Bar, StallRuleLooksAtRecentProgress) {
  struct Case {
    const char* name;
    size_t bytesPerSecond;
    TState expected;
  };
  const std::vector<Case> cases = {
      {"one byte a second", 1, TState::Cancelled},
      {"steady", 400 * 1000, TState::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    server.SetFile("t.bin", Pattern(200 * 1000));
    server.SetBehaviour("t.bin", TBehaviour{.bytesPerSecond = c.bytesPerSecond});
    TFrmDownload bar;
    Fast(bar, 50);
    bar.Downloader().SetStatsInterval(1200);  // every event sees a new byte of the trickle
    bar.SetStallWindow(2500, 1024);
    qint64 lastReceived = 0;
    QObject::connect(&bar.Downloader(), &TMultipartDownloader::ShowStats, [&](int, qint64 r) { lastReceived = r; });
    bar.Enqueue(Task("t.bin", "t.bin", 1));
    bar.StartNext();
    ASSERT_TRUE(WaitReport());
    EXPECT_EQ(reports, std::vector<TState>{c.expected});
    if (c.expected == TState::Cancelled) {
      EXPECT_GT(lastReceived, 0) << "the total was never zero";
      EXPECT_EQ(bar.StallCounter(), TFrmDownload::kStallGaveUp);
      EXPECT_EQ(bar.LabelText(), QString("  ") + kTextFailed);
      EXPECT_FALSE(app.Exists("t.bin"));
    } else {
      EXPECT_EQ(app.Read("t.bin"), Pattern(200 * 1000));
    }
  }
}

TEST_F(Bar, StallRuleGivesUpAtOnceWhenTheAddressDoesNotAnswer) {
  server.SetBehaviour("dead.bin", TBehaviour{.stallAll = true});
  SetCheckUrlTimeout(200);
  TFrmDownload bar;
  Fast(bar, 50);
  int events = 0;
  QObject::connect(&bar.Downloader(), &TMultipartDownloader::ShowStats, [&] { ++events; });
  bar.Enqueue(Task("dead.bin", "dead.bin", 3));
  bar.StartNext();
  ASSERT_TRUE(WaitReport());
  EXPECT_EQ(reports, std::vector<TState>{TState::Failed}) << "mode 3";
  // Asked on a job at the first empty statistics, the address's silence ends the download
  // before the tenth.
  EXPECT_GE(events, 1);
  EXPECT_LT(events, 10);
}

TEST_F(Bar, ArchiveIsUnpackedIntoTheProgramFolderBeforeTheReport) {
  PublishSigned(server, "app.zip",
                upgradetest::MakeArchive({upgradetest::TEntry::Dir("apps/"),
                                          upgradetest::TEntry::File("apps/1001/main.lua", "-- sample\n")}));
  PublishSigned(server, "evil.zip",
                upgradetest::MakeArchive(
                    {upgradetest::TEntry::File("fine.txt", "x"), upgradetest::TEntry::File("../../evil.txt", "boo")}));
  TFrmDownload bar;
  Fast(bar);
  bar.Enqueue(Task("app.zip", "app.zip", 1));
  bar.StartNext();
  ASSERT_TRUE(WaitReport());
  EXPECT_EQ(reports, std::vector<TState>{TState::Done});
  EXPECT_EQ(app.Read("apps/1001/main.lua"), "-- sample\n");
  EXPECT_FALSE(app.Exists("app.zip")) << "the archive is deleted";
  reports.clear();
  bar.Enqueue(Task("evil.zip", "evil.zip", 1));
  bar.StartNext();
  ASSERT_TRUE(WaitReport());
  EXPECT_EQ(reports, std::vector<TState>{TState::Failed}) << "a refused archive is a failure";
  EXPECT_FALSE(fs::exists(fs::path(app.Path()).parent_path().parent_path() / "evil.txt"));
  EXPECT_FALSE(app.Exists("fine.txt")) << "nothing of a refused archive is written";
}

TEST_F(Bar, OnlyACorrectlySignedPackageIsRunOrUnpacked) {
  const std::string program = "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran.txt\"\n";
  const std::string archive = upgradetest::MakeArchive({upgradetest::TEntry::File("unpacked.txt", "x")});
  const std::string trusted = app.Read("Config/Upgrade.ini");
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& bytes)> publish;
    std::string settings;  // Config/Upgrade.ini
    bool runs;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unsigned", [&](const std::string& p, const std::string& b) { server.SetFile(p, b); }, trusted, false,
       "无法下载升级包的签名(服务器拒绝了请求(HTTP 404))，升级包不能安装！"},
      {"signed with another key",
       [&](const std::string& p, const std::string& b) {
         server.SetFile(p, b);
         server.SetFile(p + ".sig", upgradetest::Sign(b, UPGRADE_OTHER_KEY));
       },
       trusted, false, "升级包的签名不正确，不能安装！"},
      {"signature of other bytes",
       [&](const std::string& p, const std::string& b) {
         server.SetFile(p, b);
         server.SetFile(p + ".sig", upgradetest::Sign(b + " "));
       },
       trusted, false, "升级包的签名不正确，不能安装！"},
      {"cut-off signature",
       [&](const std::string& p, const std::string& b) {
         server.SetFile(p, b);
         server.SetFile(p + ".sig", upgradetest::Sign(b).substr(0, 40));
       },
       trusted, false, "升级包的签名不正确，不能安装！"},
      {"no key in the settings", [&](const std::string& p, const std::string& b) { PublishSigned(server, p, b); },
       "[Signature]\r\nPublicKey=\r\n", false, "升级签名密钥尚未设置，不能升级。"},
      {"key setting that is no key", [&](const std::string& p, const std::string& b) { PublishSigned(server, p, b); },
       "[Signature]\r\nPublicKey=bm90IGEga2V5\r\n", false, "验证升级包签名的公钥设置有误，升级包不能安装！"},
      {"correctly signed", [&](const std::string& p, const std::string& b) { PublishSigned(server, p, b); }, trusted,
       true, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool isProgram : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (isProgram ? ", program" : ", archive"));
      reports.clear();
      messages.clear();
      fs::remove(app.Path() + "ran.txt");
      fs::remove(app.Path() + "unpacked.txt");
      app.Write("Config/Upgrade.ini", c.settings);
      // A name of its own for each case: an unsigned package has no signature beside it.
      const std::string name = "s" + std::to_string(++n) + (isProgram ? ".exe" : ".zip");
      c.publish(name, isProgram ? program : archive);
      TFrmDownload bar;
      Fast(bar);
      auto t = Task(name, name, 1);
      t->program = isProgram;
      bar.Enqueue(std::move(t));
      bar.StartNext();
      ASSERT_TRUE(WaitReport());
      EXPECT_EQ(reports, std::vector<TState>{c.runs ? TState::Done : TState::Failed});
      EXPECT_EQ(app.Exists(isProgram ? "ran.txt" : "unpacked.txt"), c.runs);
      EXPECT_FALSE(app.Exists(name)) << "the package is deleted";
      EXPECT_FALSE(app.Exists(name + ".sig"));
      EXPECT_EQ(messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
  }
}

}  // namespace

namespace {

// Runs upgrade_fetch with its arguments inside a mount namespace of its own, after the shell
// line setup (which mounts what the case needs): its output and exit code.
std::pair<std::string, int> FetchIsolated(const std::string& setup, const QStringList& args) {
  QProcess child;
  QStringList shell = {"-m", "sh", "-c", QString::fromStdString(setup) + " && exec \"$0\" \"$@\"",
                       QStringLiteral(UPGRADE_FETCH)};
  shell += args;
  child.start("unshare", shell);
  child.waitForFinished(60000);
  return {child.readAllStandardOutput().toStdString() + child.readAllStandardError().toStdString(), child.exitCode()};
}

}  // namespace

// The failures a person is told are their real causes: a full disk, a folder that cannot be
// written (a read-only file system), for the package and for the version check's copy of
// the server description.
TEST_F(Download, AFullDiskAndAReadOnlyFolderSayTheirOwnCause) {
  SKIP_WITHOUT_PRIVATE_MOUNTS();
  server.SetFile("big.bin", Pattern(3 * 1024 * 1024, 5));
  const std::string dir = app.Path() + "mnt";
  fs::create_directories(dir);
  const std::string d = "'" + dir + "'";
  {
    SCOPED_TRACE("disk full");
    const auto [out, code] =
        FetchIsolated("mount -t tmpfs -o size=1m none " + d,
                      {QString::fromStdString(server.Url("big.bin")), QString::fromStdString(dir + "/big.bin")});
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("磁盘空间不足"), std::string::npos) << out;
    // Refused when the length was announced: no part was asked for.
    EXPECT_EQ(server.Requests("big.bin"), 1);
    EXPECT_LE(server.BytesSent("big.bin"), 1u);
  }
  {
    SCOPED_TRACE("read-only folder");
    const auto [out, code] =
        FetchIsolated("mount --bind " + d + " " + d + " && mount -o remount,bind,ro " + d,
                      {QString::fromStdString(server.Url("big.bin")), QString::fromStdString(dir + "/big.bin")});
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("磁盘是只读的"), std::string::npos) << out;
  }
  {
    SCOPED_TRACE("version check in a read-only program folder");
    upgradetest::PublishDescription(server, "pkg/upgrade.zip", "[upgrade]\r\nver=2.0\r\n");
    testsupport::WriteFile(dir + "/Upgrade.txt", "[upgrade]\r\nurl=" + server.Url("pkg/main.exe") + "\r\nver=1.0\r\n");
    testsupport::WriteFile(dir + "/Config/Upgrade.ini",
                           "[Signature]\r\nPublicKey=" + upgradetest::PublicKeyLine() + "\r\n");
    const auto [out, code] = FetchIsolated("mount --bind " + d + " " + d + " && mount -o remount,bind,ro " + d,
                                           {"check", QString::fromStdString(dir + "/Upgrade.txt")});
    EXPECT_NE(out.find("unreachable=0"), std::string::npos) << "the server answered: " << out;
    EXPECT_NE(out.find("磁盘是只读的"), std::string::npos) << out;
  }
  EXPECT_FALSE(fs::exists(dir + "/big.bin"));
}

// A package longer than the limit is refused when its length is first announced, before a
// byte of it is written, however the server answers; without its own limit the downloader
// takes the setting's.
TEST_F(Download, PackagesOverTheLimitAreRefusedBeforeAByteIsWritten) {
  struct Case {
    const char* name;
    TBehaviour behaviour;
    bool fromSetting;
  };
  const Case cases[] = {
      {"ranged answers", {}, false},
      {"whole answer", {.ignoreRanges = true}, false},
      {"the limit of the settings", {}, true},
  };
  server.SetFile("big.bin", Pattern(3 * 1024 * 1024, 7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    server.SetBehaviour("big.bin", c.behaviour);
    server.ClearLog();
    if (c.fromSetting) app.Write("Config/Upgrade.ini", "[Download]\nMaxPackageSize=1048576\n");
    TMultipartDownloader d;
    Prepare(d, "big.bin");
    if (!c.fromSetting) d.SetMaxLength(1024 * 1024);
    EXPECT_EQ(Run(d), TEnd::Failed);
    EXPECT_EQ(d.FailureText(), "文件太大(3 MB)，超过了允许下载的大小(1 MB)");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_blocks, 0);
    EXPECT_EQ(server.Requests("big.bin"), 1) << "no part was asked for";
    EXPECT_FALSE(fs::exists(file + ".Status"));
  }
}

// A whole answer that announces a small length and then sends far more (chunks past its
// Content-Length, more than the limit) fails at the announced length: the file never grows
// past it, and the download does not count as complete.
TEST_F(Download, AnAnswerSendingMoreThanItAnnouncedFailsAtTheAnnouncedLength) {
  server.SetFile("lie.bin", Pattern(8 * 1024 * 1024, 9));
  server.SetBehaviour("lie.bin", TBehaviour{.ignoreRanges = true, .chunked = true, .claimLength = 100 * 1000});
  TMultipartDownloader d;
  Prepare(d, "lie.bin");
  d.SetMaxLength(1024 * 1024);
  EXPECT_EQ(Run(d), TEnd::Failed);
  EXPECT_EQ(d.FailureText(), "服务器发送的数据超过了它声明的长度(97.6 KB)");
  EXPECT_LE(fs::file_size(file), 100u * 1000u);
}

// A run that does not end complete, failed or paused, gives back the blocks it reserved: the
// file keeps what arrived (where the resume file counts it) and takes no more room than
// that; the resume then completes it.
TEST_F(Download, AnUnfinishedDownloadKeepsOnlyWhatArrived) {
  const std::string data = Pattern(8 * 1024 * 1024, 13);
  server.SetFile("f.bin", data);
  for (const bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "paused" : "failed");
    fs::remove(file);
    fs::remove(file + ".Status");
    server.SetBehaviour("f.bin", pause ? TBehaviour{.bytesPerSecond = 2 * 1000 * 1000}
                                       : TBehaviour{.closeAfter = 300 * 1024, .closeTimes = 1000});
    TMultipartDownloader d;
    Prepare(d, "f.bin");
    d.SetMaxRetries(0);
    std::optional<TEnd> code;
    QObject::connect(&d, &TMultipartDownloader::RequestDone, [&](TEnd v) { code = v; });
    d.Start(file);
    if (pause) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return d.Received() > 500 * 1000; }, 10000));
      d.Pause();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
    EXPECT_EQ(code, pause ? TEnd::Paused : TEnd::Failed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.Running(); }, 10000));
    TDownloadStatus status;
    ASSERT_TRUE(LoadStatus(file + ".Status", server.Url("f.bin"), status));
    int64_t arrived = 0, end = 0;
    for (const TStatusPart& p : status.parts) {
      arrived += p.count;
      if (p.count > 0) end = std::max(end, p.start + p.count);
    }
    ASSERT_GT(arrived, 0);
    ASSERT_LT(arrived, static_cast<int64_t>(data.size()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, end) << "nothing past the last byte that arrived";
    // Each part's bytes may end inside a block.
    EXPECT_LE(static_cast<int64_t>(st.st_blocks) * 512,
              arrived + static_cast<int64_t>(status.parts.size()) * 2 * st.st_blksize)
        << "no reserved block stays taken";
    server.SetBehaviour("f.bin", TBehaviour{});
    d.SetMaxRetries(5);
    EXPECT_EQ(Run(d), TEnd::Done);
    EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(data));
  }
}

// A same-length change on a server without validators, across a pause: the resume file
// cannot tell the files apart, so it is not trusted and the result is never a mix.
TEST_F(Download, AResumeWithoutValidatorsStartsAfresh) {
  const std::string before = Pattern(2 * 1000 * 1000, 21), after = Pattern(2 * 1000 * 1000, 22);
  server.SetFile("n.bin", before);
  server.SetValidators("n.bin", "", "");
  server.SetBehaviour("n.bin", TBehaviour{.bytesPerSecond = 1000 * 1000});
  TMultipartDownloader d;
  Prepare(d, "n.bin");
  std::optional<TEnd> code;
  QObject::connect(&d, &TMultipartDownloader::RequestDone, [&](TEnd v) { code = v; });
  d.Start(file);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.Received() > 300000; }, 10000));
  d.Pause();
  ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
  EXPECT_EQ(code, TEnd::Paused);
  ASSERT_TRUE(fs::exists(file + ".Status"));

  server.SetFile("n.bin", after);
  server.SetBehaviour("n.bin", TBehaviour{});
  server.ClearLog();
  code.reset();
  d.Start(file);
  ASSERT_TRUE(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
  EXPECT_EQ(code, TEnd::Done);
  EXPECT_EQ(Sha(testsupport::ReadFile(file)), Sha(after));
  // Every part was asked from its start.
  for (const auto& r : server.Ranges("n.bin"))
    if (r != "bytes=0-0") {
      EXPECT_EQ(RangeStart(r) % (2 * 1000 * 1000 / 5), 0) << r;
    }
}

// A cancel is a cancel: the download ends within a second even when the server says
// nothing, and reports only that it was aborted.
TEST_F(Download, AbortEndsADownloadAtOnceWhenTheServerIsSilent) {
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "during the parts" : "during the first request");
    server.SetFile("s.bin", Pattern(2 * 1000 * 1000, 3));
    server.SetBehaviour("s.bin", started ? TBehaviour{.stallRanged = true} : TBehaviour{.stallAll = true});
    TMultipartDownloader d;
    Prepare(d, "s.bin");
    std::vector<TEnd> codes;
    QObject::connect(&d, &TMultipartDownloader::RequestDone, [&](TEnd v) { codes.push_back(v); });
    d.Start(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests("s.bin") > 0; }, 10000));
    const auto asked = std::chrono::steady_clock::now();
    d.Abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !codes.empty(); }, 1000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(codes, std::vector<TEnd>{TEnd::Aborted});
    EXPECT_FALSE(d.Running());
    server.SetBehaviour("s.bin", TBehaviour{});
  }
}

// The upgrade dialog's close box and Escape do what 取消 does while the package downloads:
// the download stops, its files go, and nothing is installed.
TEST_F(Bar, ClosingTheUpgradeDialogDuringTheDownloadInstallsNothing) {
  for (const char* how : {"close box", "Escape"}) {
    SCOPED_TRACE(how);
    PublishSigned(server, "setup.exe", kInstaller + std::string(300 * 1000, '#'));
    server.SetBehaviour("setup.exe", TBehaviour{.bytesPerSecond = 100 * 1000});
    TFrmUpgrade dialog;
    TCheckResult check;
    check.mode = 1;
    check.mainDue = true;
    check.tasks.push_back({server.Url("setup.exe"), app.Path() + "setup.exe", {}, {}});
    dialog.ApplyCheck(check, plinth::TBSONDocument());
    dialog.show();
    dialog.btnDownClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Bar()->Downloader().Received() > 0; }, 10000));
    if (std::string(how) == "close box")
      dialog.close();
    else
      QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.Bar()->Busy()) << "the download stops at once";
    server.SetBehaviour("setup.exe", TBehaviour{});
    EXPECT_FALSE(app.Exists("setup.exe"));
    EXPECT_FALSE(app.Exists("setup.exe.Status"));
    EXPECT_FALSE(app.Exists("ran.txt")) << "nothing installed";
    EXPECT_TRUE(messages.empty()) << "a cancel says nothing";
  }
}

namespace {

// ---- what a package job does while its tool works -------------------------------------------

// Counts the paint events of a widget.
struct TPaintCounter : QObject {
  explicit TPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
  int count = 0;
};

class PackageJob : public Download {
 protected:
  void SetUp() override {
    Download::SetUp();
    upgradetest::TrustTestKey(app);
    PublishSigned(server, "p.zip", "the package");
    app.Write("p.zip", "the package");
  }
  // The spec of an install of p.zip by the program at tool.
  TPackageSpec Spec(const std::string& tool) const {
    TPackageSpec spec;
    spec.file = app.Path() + "p.zip";
    spec.program = tool;
    spec.workDir = app.Path();
    spec.needExitZero = true;
    spec.signatureAddress = SignatureAddress(server.Url("p.zip"));
    spec.publicKey = PackagePublicKey();
    spec.exitFailureText = "升级包无法解压，升级失败！";
    spec.exitReasonText = "升级包无法解压：";
    spec.installFolder = app.Path();
    return spec;
  }
  std::unique_ptr<TPackageJob> Start(const TPackageSpec& spec) {
    return std::make_unique<TPackageJob>(&receiver, spec, nullptr, [this](TPackageEnd end, const std::string& why) {
      ends.push_back(end);
      whys.push_back(why);
    });
  }
  QObject receiver;
  std::vector<TPackageEnd> ends;
  std::vector<std::string> whys;
};

// The person's cancel returns at once; the tool hears SIGTERM (the cancel, and only it) and
// the job reports once the tool has undone its install, not before.
TEST_F(PackageJob, ACancelTellsTheToolAndReportsWhenItHasEnded) {
  upgradetest::THeldTool tool(app.Path(), app.Path() + "tool");
  auto job = Start(Spec(app.Path() + "tool"));
  ASSERT_TRUE(tool.WaitStarted());
  job->Cancel();
  ASSERT_TRUE(tool.WaitSignals("TERM\n"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(ends.empty()) << "the tool is still undoing";
  EXPECT_TRUE(tool.Alive());
  ASSERT_TRUE(tool.Release());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.empty(); }, 20000));
  EXPECT_EQ(ends, std::vector<TPackageEnd>{TPackageEnd::Cancelled});
  EXPECT_EQ(whys, std::vector<std::string>{""}) << "a cancel says nothing";
  EXPECT_EQ(tool.Signals(), "TERM\n");
  EXPECT_TRUE(tool.Reap());
}

// A job that goes (the plug-in unloads, the desk closes) never waits for its tool: it is
// gone while the tool still holds. A tool still installing hears SIGHUP (nobody cancelled: an
// interruption); one the person cancelled hears SIGTERM, once, also when the job goes before
// its thread told it. Nothing is reported.
TEST_F(PackageJob, AJobThatGoesNeverWaitsForItsTool) {
  enum class TCancelled { No, JustBefore, AndHeard };
  struct Case {
    const char* name;
    TCancelled cancelled;
    std::string told;
  };
  const Case cases[] = {
      {"while installing", TCancelled::No, "HUP\n"},
      {"cancelled just before", TCancelled::JustBefore, "TERM\n"},
      {"while undoing a cancel", TCancelled::AndHeard, "TERM\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(app.Path() + "tool.signals");
    std::filesystem::remove(app.Path() + "tool.started");
    ends.clear();
    upgradetest::THeldTool tool(app.Path(), app.Path() + "tool");
    auto job = Start(Spec(app.Path() + "tool"));
    ASSERT_TRUE(tool.WaitStarted());
    if (c.cancelled != TCancelled::No) job->Cancel();
    if (c.cancelled == TCancelled::AndHeard) {
      ASSERT_TRUE(tool.WaitSignals("TERM\n"));
    }
    job.reset();
    EXPECT_TRUE(tool.Alive()) << "the job went while its tool still held";
    ASSERT_TRUE(tool.WaitSignals(c.told));
    ASSERT_TRUE(tool.Release());
    ASSERT_TRUE(tool.Reap());
    QCoreApplication::processEvents();
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(tool.Signals(), c.told) << "told once";
  }
}

// The tool's reason, the last line of its standard error, reaches the person; without one
// the plain text stands. Only the end of a long output is kept, and the reason with it.
TEST_F(PackageJob, TheToolsReasonReachesThePerson) {
  struct Case {
    const char* name;
    std::string output;  // written to standard error
    int exit;
    std::string why;
  };
  const std::string noise(20000, 'x');
  const std::vector<Case> cases = {
      {"a refused name", "QOB_Compress.JW: 名称不能安装(../evil.txt)\n", 2,
       "升级包无法解压：名称不能安装(../evil.txt)"},
      {"after other lines", "working\nQOB_Compress.JW: 文件太大\r\n\n", 2, "升级包无法解压：文件太大"},
      {"after a long output", noise + "\nQOB_Compress.JW: 磁盘空间不足\n", 3, "升级包无法解压：磁盘空间不足"},
      {"no reason", "something went wrong\n", 3, "升级包无法解压，升级失败！"},
      {"a reason not last", "QOB_Compress.JW: 旧的\nmore\n", 3, "升级包无法解压，升级失败！"},
      {"nothing said", "", 2, "升级包无法解压，升级失败！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ends.clear();
    whys.clear();
    app.Write("p.zip", "the package");
    app.Write("said.txt", c.output);
    app.Write("tool", "#!/bin/sh\ncat said.txt >&2\nexit " + std::to_string(c.exit) + "\n");
    ::chmod((app.Path() + "tool").c_str(), 0755);
    auto job = Start(Spec(app.Path() + "tool"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.empty(); }, 20000));
    EXPECT_EQ(ends, std::vector<TPackageEnd>{TPackageEnd::Failed});
    EXPECT_EQ(whys, std::vector<std::string>{c.why});
  }
}

// A tool that does not end when told is ended after the limit, and the cancel still ends.
// The digest the download computed decides, and the file is read only without one. A digest
// that a verified description names vouches for the package: its own signature is then not
// fetched. Every other package (no expected digest, or one from a request) needs its signature.
TEST_F(PackageJob, TheComputedDigestDecidesAndOnlyASignedDigestSparesTheSignature) {
  const std::string package = "the package";
  struct Case {
    const char* name;
    std::string expected, computed;
    bool digestSigned;
    const char* signature;  // "good", "other" (another key's), "none"
    TPackageEnd end;
    std::string why;
    bool fetchesSignature;
  };
  const std::string right = Sha(package), wrong = Sha("another package");
  const std::string badDigest = "升级包的校验和不正确，不能安装！";
  const std::vector<Case> cases = {
      {"signed digest, computed matches", right, right, true, "none", TPackageEnd::Done, "", false},
      {"signed digest, computed differs", right, wrong, true, "good", TPackageEnd::Failed, badDigest, false},
      {"signed digest, none computed: the file is read", right, "", true, "none", TPackageEnd::Done, "", false},
      {"signed digest, none computed, the file differs", wrong, "", true, "good", TPackageEnd::Failed, badDigest,
       false},
      {"digest of a request, unsigned", right, right, false, "none", TPackageEnd::Failed,
       "无法下载升级包的签名(服务器拒绝了请求(HTTP 404))，升级包不能安装！", true},
      {"digest of a request, another key", right, right, false, "other", TPackageEnd::Failed,
       "升级包的签名不正确，不能安装！", true},
      {"digest of a request, signed", right, right, false, "good", TPackageEnd::Done, "", true},
      {"marked signed without a digest, unsigned", "", right, true, "none", TPackageEnd::Failed,
       "无法下载升级包的签名(服务器拒绝了请求(HTTP 404))，升级包不能安装！", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ends.clear();
    whys.clear();
    const std::string path = "c" + std::to_string(++n) + "/p.zip";
    server.SetFile(path, package);
    if (std::string(c.signature) != "none")
      server.SetFile(path + ".sig", upgradetest::Sign(package, std::string(c.signature) == "good" ? UPGRADE_SIGNING_KEY
                                                                                                  : UPGRADE_OTHER_KEY));
    app.Write("p.zip", package);
    TPackageSpec spec;
    spec.file = app.Path() + "p.zip";
    spec.program = "/bin/true";
    spec.needExitZero = true;
    spec.sha256 = c.expected;
    spec.computedSha256 = c.computed;
    spec.digestSigned = c.digestSigned;
    spec.signatureAddress = SignatureAddress(server.Url(path));
    spec.publicKey = PackagePublicKey();
    auto job = Start(spec);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.empty(); }, 20000));
    EXPECT_EQ(ends, std::vector<TPackageEnd>{c.end});
    EXPECT_EQ(whys, std::vector<std::string>{c.why});
    EXPECT_EQ(server.Requests(path + ".sig"), c.fetchesSignature ? 1 : 0);
  }
}

TEST_F(PackageJob, AToolThatIgnoresTheStopIsEndedAfterTheLimit) {
  app.Write("tool", "#!/bin/sh\ntrap '' TERM\necho $$ > tool.started\nwhile :; do read line < tool.release; done\n");
  ::chmod((app.Path() + "tool").c_str(), 0755);
  ::mkfifo((app.Path() + "tool.release").c_str(), 0600);
  auto job = Start(Spec(app.Path() + "tool"));
  job->SetToolStopLimit(200);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.Exists("tool.started"); }, 20000));
  job->Cancel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.empty(); }, 20000));
  EXPECT_EQ(ends, std::vector<TPackageEnd>{TPackageEnd::Cancelled});
}

}  // namespace

// Cancelling while the tool installs answers at once: 取消, Escape and the close box leave the
// dialog open, saying that the upgrade is being undone, the window answering meanwhile; the
// dialog closes, and whoever waits hears "cancelled", when the tool has ended.
TEST_F(Bar, CancellingAnInstallAnswersAtOnceAndClosesWhenTheToolHasUndoneIt) {
  for (const char* how : {"取消", "Escape", "close box"}) {
    SCOPED_TRACE(how);
    std::filesystem::remove(app.Path() + "tool.signals");
    std::filesystem::remove(app.Path() + "tool.started");
    messages.clear();
    upgradetest::THeldTool tool(app.Path(), app.Path() + kUnpackTool);
    PublishSigned(server, "held.zip", upgradetest::MakeArchive({upgradetest::TEntry::File("x.txt", "x")}));
    std::vector<int> results;
    QObject waiter;
    TCallBackMethod method(plinth::Handles().Register(&waiter),
                           [&](const plinth::TBSONDocument& d) { results.push_back(d.GetInt(keys::kResult)); });
    plinth::TBSONDocument request;
    method.AddTo(request);
    TFrmUpgrade dialog;
    TCheckResult check;
    check.mode = 1;
    check.mainDue = true;
    check.tasks.push_back({server.Url("held.zip"), app.Path() + "held.zip", {}, {}});
    dialog.ApplyCheck(check, request);
    dialog.show();
    dialog.btnDownClick();
    ASSERT_TRUE(tool.WaitStarted());

    const std::string way = how;
    if (way == "取消") {
      QTest::mouseClick(dialog.btnCancle, Qt::LeftButton);
    } else if (way == "Escape") {
      QTest::keyClick(&dialog, Qt::Key_Escape);
    } else {
      dialog.close();
    }
    ASSERT_TRUE(tool.WaitSignals("TERM\n"));
    EXPECT_TRUE(dialog.isVisible()) << "open until the tool has ended";
    EXPECT_TRUE(dialog.Bar()->isVisible());
    EXPECT_EQ(dialog.Bar()->LabelText(), QString("  ") + kTextUndoing);
    EXPECT_FALSE(dialog.btnCancle->isEnabled());

    // The window answers while the tool undoes: a posted call and a repaint within 100 ms.
    QElapsedTimer clock;
    clock.start();
    qint64 answered = -1;
    QTimer::singleShot(0, &dialog, [&] { answered = clock.elapsed(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered >= 0; }, 5000));
    EXPECT_LT(answered, 100);
    TPaintCounter paints(dialog.Bar()->lblInfo);
    clock.restart();
    dialog.Bar()->lblInfo->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count > 0; }, 5000));
    EXPECT_LT(clock.elapsed(), 100);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible()) << "a second Escape changes nothing";
    EXPECT_TRUE(results.empty()) << "nothing is reported before the tool has ended";

    ASSERT_TRUE(tool.Release());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 20000));
    EXPECT_EQ(results, std::vector<int>{StateCode(TState::Cancelled)});
    EXPECT_EQ(tool.Signals(), "TERM\n");
    EXPECT_FALSE(app.Exists("held.zip"));
    EXPECT_TRUE(messages.empty()) << "a cancel says nothing";
    EXPECT_TRUE(dialog.btnCancle->isEnabled());
  }
}
