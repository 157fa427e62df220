/*
 * Checks detached Ed25519 signatures with OpenSSL. The base64 key setting is decoded and parsed
 * into a key, the file is memory-mapped, and the whole file is verified in one call.
 * FetchSignature downloads a signature into a temporary file, keeps at most its first 128 bytes
 * and removes the file. The two text functions turn a check's outcome into the person's message,
 * one for a package and one for the server's description.
 */
#include "signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cstdio>
#include <memory>

#include "common/inifile.h"
#include "common/route.h"
#include "common/uifuncs.h"
#include "net/fetch.h"
#include "plinth/fd.h"
#include "plinth/files.h"

namespace upgrade {
namespace {

// An Ed25519 signature has exactly this many bytes, so any other length is Malformed and the file
// is never read.
constexpr size_t kSignatureSize = 64;

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The trimmed text is decoded strictly, so any base64 error gives no key. The DER is parsed as a
// public key, which is kept only when it is Ed25519 and the parse used every byte. Trailing data
// after a valid key therefore also yields null, which callers report as BadKey.
TKey ReadPublicKey(const std::string& text) {
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text).trimmed(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  const QByteArray& der = decoded.decoded;
  if (!decoded || der.isEmpty()) return TKey(nullptr, EVP_PKEY_free);
  const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
  TKey key(d2i_PUBKEY(nullptr, &p, der.size()), EVP_PKEY_free);
  // d2i_PUBKEY advances p past what it parsed, so comparing p with the buffer's end detects
  // leftover bytes.
  if (key && (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519 ||
              p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()))
    key.reset();
  return key;
}

// The file's bytes, mapped rather than read, so a large package costs no heap.
class TMappedFile {
 public:
  // A file that cannot be opened, a failed fstat or a non-regular file leaves Ok false. An empty
  // regular file is Ok without a mapping, because mmap rejects a zero length.
  explicit TMappedFile(const std::string& file) {
    fd_ = plinth::TFd(::open(plinth::NativePath(file).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd_ || ::fstat(fd_.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) {
      ok_ = true;
      return;
    }
    void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.fd, 0);
    if (m == MAP_FAILED) return;
    data_ = m;
    ok_ = true;
  }
  ~TMappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;
  bool Ok() const { return ok_; }
  const unsigned char* Data() const {
    // For an empty file the verifier still gets a non-null pointer, paired with size 0.
    static const unsigned char empty = 0;
    return data_ ? static_cast<const unsigned char*>(data_) : &empty;
  }
  size_t Size() const { return size_; }

 private:
  plinth::TFd fd_;
  void* data_ = nullptr;
  size_t size_ = 0;
  bool ok_ = false;
};

}  // namespace

std::string UpgradeSettingsFile() { return common::GetConfigPath() + "Upgrade.ini"; }

std::string PackagePublicKey() { return common::IniReadString(UpgradeSettingsFile(), "Signature", "PublicKey"); }

// A setting of only blanks counts as no key, matching the trimming in ReadPublicKey.
bool NoPublicKey(const std::string& publicKey) { return QByteArray::fromStdString(publicKey).trimmed().isEmpty(); }

std::string SignatureAddress(const std::string& packageAddress) { return packageAddress + ".sig"; }

// Reading back up to 128 bytes, twice a signature, means an oversized answer still comes back
// longer than 64 bytes and is rejected as Malformed. It is not cut down to a size that looks
// right. On a failed download only why and unreachable are set, and the result stays empty.
std::string FetchSignature(const std::string& address, const std::string& localFile, std::string& why,
                           bool* unreachable) {
  const std::string path = plinth::NativePath(localFile);
  std::string bytes;
  const net::TFetchOutcome fetched = net::DownloadUrlToFile(address, path);
  if (fetched.ok) {
    if (FILE* f = std::fopen(path.c_str(), "rbe")) {
      char buffer[128];
      bytes.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
      std::fclose(f);
    }
  } else {
    why = fetched.why;
    if (unreachable) *unreachable = fetched.unreachable;
  }
  // The temporary file is removed whether or not the download worked.
  std::remove(path.c_str());
  return bytes;
}

// The key is checked before the signature, so a missing key is reported even for an unsigned
// package. With a good key, an empty signature gives Unsigned and 65 bytes give Malformed.
TSignatureCheck VerifyPackageSignature(const std::string& file, const std::string& signature,
                                       const std::string& publicKey) {
  if (NoPublicKey(publicKey)) return TSignatureCheck::NoKey;
  const TKey key = ReadPublicKey(publicKey);
  if (!key) return TSignatureCheck::BadKey;
  if (signature.empty()) return TSignatureCheck::Unsigned;
  if (signature.size() != kSignatureSize) return TSignatureCheck::Malformed;
  const TMappedFile package(file);
  if (!package.Ok()) return TSignatureCheck::Unreadable;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so md is null and the message must go to EVP_DigestVerify in
  // one piece. That is why the whole file is mapped.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return TSignatureCheck::BadKey;
  const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  package.Data(), package.Size());
  // A result other than 1 (0 for a wrong signature, negative for an error) counts as Mismatch.
  return rc == 1 ? TSignatureCheck::Valid : TSignatureCheck::Mismatch;
}

// Valid gives an empty text; Malformed and Mismatch share one message.
std::string SignatureFailureText(TSignatureCheck check) {
  switch (check) {
    case TSignatureCheck::Valid: return {};
    case TSignatureCheck::NoKey: return kNoSigningKeyText;
    case TSignatureCheck::BadKey: return "验证升级包签名的公钥设置有误，升级包不能安装！";
    case TSignatureCheck::Unsigned: return "升级包没有签名，不能安装！";
    case TSignatureCheck::Malformed:
    case TSignatureCheck::Mismatch: return "升级包的签名不正确，不能安装！";
    case TSignatureCheck::Unreadable: return "升级包无法读取，不能安装！";
  }
  return {};
}

// Same cases as SignatureFailureText, phrased as the cause of rejecting the server's description.
std::string DescriptionSignatureFailureText(TSignatureCheck check) {
  switch (check) {
    case TSignatureCheck::Valid: return {};
    case TSignatureCheck::NoKey: return kNoSigningKeyText;
    case TSignatureCheck::BadKey: return "验证升级签名的公钥设置有误";
    case TSignatureCheck::Unsigned: return "服务器的升级说明没有签名";
    case TSignatureCheck::Malformed:
    case TSignatureCheck::Mismatch: return "服务器的升级说明的签名不正确";
    case TSignatureCheck::Unreadable: return "服务器的升级说明无法读取";
  }
  return {};
}

}  // namespace upgrade
