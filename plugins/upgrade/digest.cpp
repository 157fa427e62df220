/*
 * Computes SHA-256 in two ways. TFileDigest runs its own thread that reads a growing file back
 * with pread in 1 MiB steps, as the writer reports through Written how far the gap-free prefix
 * reaches, and keeps a resumable state after each block-aligned step. FileSha256 reads a whole
 * file through OpenSSL's EVP interface. HexText, DigestWordsText and ParseDigestWords turn digests
 * and chaining words into lower-case hex and back. Shared fields are guarded by lock_; wake_ wakes
 * the thread and woken_ wakes Result.
 */
#include "digest.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "plinth/filewrite.h"

namespace upgrade {
namespace {

// The thread reads and hashes this much at a time (whole blocks of 64).
constexpr int64_t kStep = 1 << 20;
// Whole blocks per step keep the state after every non-final step on a 64-byte boundary, which a
// resume needs because it sets an empty block buffer.
static_assert(kStep % 64 == 0);

}  // namespace

std::string HexText(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: the byte 0xA5 gives "a5".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

std::string DigestWordsText(const std::array<uint32_t, 8>& words) {
  unsigned char bytes[32];
  for (size_t i = 0; i < words.size(); ++i)
    for (size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<unsigned char>(words[i] >> (24 - 8 * b));
  return HexText(bytes, sizeof bytes);
}

std::optional<std::array<uint32_t, 8>> ParseDigestWords(const std::string& text) {
  if (text.size() != 64) return std::nullopt;
  std::array<uint32_t, 8> words{};
  for (size_t i = 0; i < words.size(); ++i) {
    const char* from = text.data() + i * 8;
    for (const char* c = from; c < from + 8; ++c)
      if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F'))) return std::nullopt;
    const auto [end, ec] = std::from_chars(from, from + 8, words[i], 16);
    if (ec != std::errc() || end != from + 8) return std::nullopt;
  }
  return words;
}

// The digest's state is kept between runs, and only the low-level SHA-256 interface shows its
// chaining words: it is deprecated in OpenSSL 3 but stays, and is used here alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

TFileDigest::TFileDigest(int fd, int64_t total, const std::optional<TDigestState>& from)
    : fd_(fd), total_(total), began_(from ? from->length : 0), context_(std::make_unique<SHA256_CTX>()) {
  SHA256_Init(context_.get());
  if (from) {
    // A state taken after whole blocks: the words, the bit count, an empty block buffer.
    for (size_t i = 0; i < 8; ++i) context_->h[i] = from->words[i];
    // The byte count becomes a bit count split into low and high 32-bit halves: 2^30 bytes gives
    // 2^33 bits, so Nl is 0 and Nh is 2.
    const auto bits = static_cast<uint64_t>(from->length) * 8;
    context_->Nl = static_cast<SHA_LONG>(bits & 0xffffffffu);
    context_->Nh = static_cast<SHA_LONG>(bits >> 32);
    context_->num = 0;
    state_ = *from;
  } else {
    for (size_t i = 0; i < 8; ++i) state_.words[i] = context_->h[i];
  }
  // All counters start at the resumed length, so bytes before it are never read again.
  hashed_ = available_ = told_ = began_;
  thread_ = std::thread([this] { Run(); });
}

TFileDigest::~TFileDigest() {
  {
    std::lock_guard g(lock_);
    // stop_ is set under the lock, so the thread cannot miss it between its check and its wait.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TFileDigest::Written(int64_t prefix) {
  // The thread reads whole steps from where it began: it is woken when one more is complete.
  const bool stepDone = (prefix - began_) / kStep > (told_ - began_) / kStep;
  // told_ is used only on the writer's thread, so it needs no lock.
  if (prefix <= told_ || (!stepDone && prefix < total_)) return;
  told_ = prefix;
  {
    std::lock_guard g(lock_);
    available_ = std::max(available_, prefix);
  }
  wake_.notify_one();
}

TDigestState TFileDigest::State() const {
  std::lock_guard g(lock_);
  return state_;
}

int64_t TFileDigest::HashedHere() const {
  std::lock_guard g(lock_);
  return hashed_ - began_;
}

std::string TFileDigest::Result() {
  std::unique_lock lock(lock_);
  // done_ is checked first, so a digest that finished is still returned after Interrupt.
  woken_.wait(lock, [&] { return done_ || failed_ || interrupted_; });
  return done_ ? hex_ : std::string();
}

void TFileDigest::Interrupt() {
  {
    std::lock_guard g(lock_);
    interrupted_ = true;
  }
  woken_.notify_all();
}

void TFileDigest::Run() {
  std::vector<unsigned char> buffer(static_cast<size_t>(kStep));
  SHA256_CTX& ctx = *context_;
  int64_t at = began_;
  for (;;) {
    int64_t limit = 0;
    {
      std::unique_lock lock(lock_);
      wake_.wait(lock, [&] { return stop_ || available_ - at >= kStep || available_ >= total_; });
      if (stop_) return;
      limit = std::min(available_, total_);
    }
    while (at < limit) {
      // Whole steps until the end: the state kept is always after one.
      const int64_t n = std::min(kStep, limit - at);
      // A partial step before the end waits for more bytes, so only the last step can end off a
      // block boundary.
      if (n < kStep && at + n < total_) break;
      for (int64_t got = 0; got < n;) {
        const ssize_t r = ::pread(fd_, buffer.data() + got, static_cast<size_t>(n - got), at + got);
        if (r < 0 && errno == EINTR) continue;
        // A read of zero bytes inside the reported prefix fails the digest, as an error does.
        if (r <= 0) {
          {
            std::lock_guard g(lock_);
            failed_ = true;
          }
          woken_.notify_all();
          return;
        }
        got += r;
      }
      SHA256_Update(&ctx, buffer.data(), static_cast<size_t>(n));
      at += n;
      std::lock_guard g(lock_);
      hashed_ = at;
      // After a final partial step the kept state stays at the last aligned point.
      if (at % 64 == 0) {
        state_.length = at;
        for (size_t i = 0; i < 8; ++i) state_.words[i] = ctx.h[i];
      }
      // stop_ is checked after each step, so the destructor waits for at most one more step.
      if (stop_) return;
    }
    if (at >= total_) {
      unsigned char md[SHA256_DIGEST_LENGTH];
      SHA256_Final(md, &ctx);
      std::string hex = HexText(md, sizeof md);
      {
        std::lock_guard g(lock_);
        hex_ = std::move(hex);
        done_ = true;
      }
      woken_.notify_all();
      return;
    }
  }
}

#pragma GCC diagnostic pop

std::string FileSha256(const std::string& file, const std::atomic<bool>* stop) {
  // A regular file only: a pipe planted at the package must not hold the job.
  const int fd = plinth::OpenForReading(file);
  if (fd < 0) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::vector<unsigned char> buffer(static_cast<size_t>(kStep));
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  while (ok) {
    // A stop leaves n at 0 and ok false, so the loop ends and the result is empty.
    if (stop && stop->load()) ok = false;
    const ssize_t n = ok ? ::read(fd, buffer.data(), buffer.size()) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file keeps ok; a read error clears it.
      ok = ok && n == 0;
      break;
    }
    ok = EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &size) != 1) return {};
  return HexText(md, size);
}

}  // namespace upgrade
