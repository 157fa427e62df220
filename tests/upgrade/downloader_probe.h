// The look inside the downloader that tests and benchmarks take: the piece size a run uses
// and the figures of the last run. Not part of the downloader's interface; the plug-in never
// includes it.
#pragma once

#include <cstdint>

#include "downloader.h"

namespace upgrade {

struct TDownloaderProbe {
  // The size of the pieces the connections take in file order, for the next start; 0: 4 MiB.
  static void SetPieceSize(TMultipartDownloader& d, int64_t bytes) { d.pieceSize_ = bytes; }
  // The bytes that the last run's digest read.
  static int64_t HashedBytes(const TMultipartDownloader& d) { return d.hashedBytes_; }
  // The most ranges the last run's state held at once.
  static int64_t MostRanges(const TMultipartDownloader& d) { return d.mostRanges_; }
  // The seconds the last run's end waited for the digest after the last byte.
  static double DigestWait(const TMultipartDownloader& d) { return d.digestWait_; }
};

}  // namespace upgrade
