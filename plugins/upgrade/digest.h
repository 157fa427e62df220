// The SHA-256 of a file that is being written, computed in file order while it arrives: a
// thread of its own follows the part of the file that is written without a gap from its first
// byte on (the downloader tells it how far that reaches) and reads it back from the page cache
// in steps, so that the receiving thread never waits for the digest. The digest's state can be
// taken at any time (the bytes hashed, a multiple of 64, and the eight chaining words) and a
// later run continues from such a state without reading those bytes again.
//
// The thread is a stage of the download job's worker (downloader.h), not a job of its own: it
// answers that worker, which has no event loop to take queued reports, and is joined when the
// digest goes.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct SHA256state_st;  // OpenSSL's SHA256_CTX

namespace upgrade {

// How far a digest has come: the first length bytes of the file are hashed; the words are the
// chaining words after them. The length is a multiple of 64 (whole blocks).
struct TDigestState {
  int64_t length = 0;
  std::array<uint32_t, 8> words{};
  bool operator==(const TDigestState&) const = default;
};

// The words as 64 lower-case hex digits, and back (nothing for any other text).
std::string DigestWordsText(const std::array<uint32_t, 8>& words);
std::optional<std::array<uint32_t, 8>> ParseDigestWords(const std::string& text);

// Bytes as lower-case hex.
std::string HexText(const unsigned char* bytes, size_t size);

// The SHA-256 digest of a file as lower-case hex, read through; empty when it cannot be read
// or stop turns true meanwhile.
std::string FileSha256(const std::string& file, const std::atomic<bool>* stop = nullptr);

class TFileDigest {
 public:
  // Hashes the file behind fd (which stays the caller's, open for the object's life) up to
  // total bytes, from the state on when one is given (else from its first byte).
  TFileDigest(int fd, int64_t total, const std::optional<TDigestState>& from);
  // Stops the thread (at its next step) and waits for it.
  ~TFileDigest();
  TFileDigest(const TFileDigest&) = delete;
  TFileDigest& operator=(const TFileDigest&) = delete;

  // The first prefix bytes of the file are written. The thread is woken only when a step's
  // worth has come (or the end): the writer's thread, which calls this, pays little.
  void Written(int64_t prefix);
  // The state after the last whole step.
  TDigestState State() const;
  // Waits until every byte is hashed, and answers the digest as lower-case hex; empty when
  // the file could not be read or Interrupt was called.
  std::string Result();
  // Ends a wait of Result (now or later) with nothing; any thread, also from a cancel's wake-up.
  void Interrupt();
  // Bytes hashed since the object was made (not those of the state it began from).
  int64_t HashedHere() const;

 private:
  void Run();

  const int fd_;
  const int64_t total_;
  const int64_t began_;
  mutable std::mutex lock_;
  std::condition_variable wake_;   // the thread: more bytes, or stop
  std::condition_variable woken_;  // Result: done, failed or interrupted
  int64_t available_ = 0;          // written without a gap
  int64_t told_ = 0;               // the writer's last wake-up (its thread only)
  int64_t hashed_ = 0;
  TDigestState state_;
  bool stop_ = false, done_ = false, failed_ = false, interrupted_ = false;
  std::string hex_;
  std::unique_ptr<SHA256state_st> context_;
  std::thread thread_;
};

}  // namespace upgrade
