/*
 * Publishes two automation classes, Base64 and MD5. Each class has a table mapping its scriptable
 * names and dispatch ids to methods that run their work inside Guard under the member's full name.
 * Text arguments become bytes through the ANSI code page before encoding or hashing, and decoded
 * bytes become ANSI text again. Byte-array arguments pass their bytes unchanged. Md5Hex, built on
 * OpenSSL's one-shot digest, serves the MD5 methods and StringMD5.
 */
#include "codecs.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <iterator>

#include "automation/server.h"
#include "module.h"
#include "plinth/files.h"
#include "utf8.h"

namespace webrelay {

using namespace automation;

namespace {

// The bytes a byte-array argument carries; an array never dimensioned has none.
std::vector<std::uint8_t> BytesOf(const Variant& v) {
  // An empty variant is read as no bytes rather than converted, so EncodeBase64Byte of it answers
  // "".
  if (v.IsEmpty()) return {};
  return v.ToBytes().bytes;
}

class Base64 final : public ServerObject<Base64> {
 public:
  Base64() : ServerObject(&WebrelayModule()) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"EncodeBase64Byte", 0x60030000, kMethod, {InOut("sValue")}}, &Base64::EncodeByte},
        {{"EncodeBase64String", 0x60030001, kMethod, {InOut("str2Encode", ParamType::Text)}}, &Base64::EncodeString},
        {{"decodeBase64Byte", 0x60030002, kMethod, {InOut("str2decode", ParamType::Text)}}, &Base64::DecodeByte},
        {{"decodeBase64String", 0x60030003, kMethod, {InOut("str2decode", ParamType::Text)}}, &Base64::DecodeString},
    };
    return members;
  }

 private:
  // The dispatch table is offered only for the class's own interface id.
  bool ProvidesDispatch(const Guid& iid) const override { return iid == kIidBase64; }

  Variant EncodeByte(CallArgs& a) {
    return Guard("Webrelay.Base64.EncodeBase64Byte", [&] {
      std::vector<std::uint8_t> bytes = BytesOf(a[0]);
      return Variant(EncodeBase64(bytes.data(), bytes.size()));
    });
  }
  Variant EncodeString(CallArgs& a) {
    return Guard("Webrelay.Base64.EncodeBase64String", [&] {
      // Characters become ANSI code page bytes first, so the result encodes those bytes, not
      // UTF-8.
      std::string bytes = UTF8::UniToMB(a.Text(0), UTF8::kCodePageAnsi);
      return Variant(EncodeBase64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    });
  }
  Variant DecodeByte(CallArgs& a) {
    return Guard("Webrelay.Base64.decodeBase64Byte",
                 [&] { return Variant::Bytes(DecodeBase64(UTF8::UniToMB(a.Text(0), UTF8::kCodePageAnsi))); });
  }
  Variant DecodeString(CallArgs& a) {
    return Guard("Webrelay.Base64.decodeBase64String", [&] {
      // The decoded bytes are read back through the same ANSI code page that EncodeBase64String
      // writes with.
      std::vector<std::uint8_t> bytes = DecodeBase64(UTF8::UniToMB(a.Text(0), UTF8::kCodePageAnsi));
      return Variant(UTF8::MBToUni(std::string(bytes.begin(), bytes.end()), UTF8::kCodePageAnsi));
    });
  }
};

class MD5 final : public ServerObject<MD5> {
 public:
  MD5() : ServerObject(&WebrelayModule()) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"StringMD5", 0x60030000, kMethod, {InOut("sMessage", ParamType::Text)}}, &MD5::StringDigest},
        {{"MD5", 0x60030001, kMethod, {InOut("bytMessage")}}, &MD5::BytesDigest},
        {{"FileMD5", 0x60030002, kMethod, {InOut("strFilename", ParamType::Text)}}, &MD5::FileDigest},
    };
    return members;
  }

 private:
  bool ProvidesDispatch(const Guid& iid) const override { return iid == kIidMD5; }

  Variant StringDigest(CallArgs& a) {
    return Guard("Webrelay.MD5.StringMD5", [&] { return Variant(StringMD5(a.Text(0))); });
  }
  Variant BytesDigest(CallArgs& a) {
    return Guard("Webrelay.MD5.MD5", [&] {
      // Unlike EncodeBase64Byte, a non-array or never dimensioned argument is not read as empty;
      // it raises automation error 9.
      if (!a[0].IsBytes() || !a[0].ToBytes().dimensioned) throw Error::Raise(9, {}, "下标越界");
      const auto& bytes = a[0].ToBytes().bytes;
      return Variant(Md5Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    });
  }
  // "" for a file that is missing, empty or cannot be read.
  Variant FileDigest(CallArgs& a) {
    return Guard("Webrelay.MD5.FileMD5", [&] {
      const std::string path = plinth::NativePath(a.Text(0));
      struct stat st {};
      // Only an existing regular file is read, and its whole content is loaded into memory before
      // hashing.
      if (a.Text(0).empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Variant(std::string());
      std::ifstream in(path, std::ios::binary);
      if (!in) return Variant(std::string());
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A read error or an empty file answers "" too, rather than the digest of no bytes.
      if (in.bad() || bytes.empty()) return Variant(std::string());
      return Variant(Md5Hex(bytes));
    });
  }
};

}  // namespace

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failed digest becomes an E_FAIL error instead of hex built from an unfilled buffer.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1)
    throw Error(E_FAIL, {}, "MD5 摘要计算失败");
  static const char* kHex = "0123456789abcdef";
  std::string out;
  // size is 16 for MD5, and each byte gives two digits with the high nibble first, so 0xA5 becomes
  // "a5".
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string StringMD5(std::string_view text) { return Md5Hex(UTF8::UniToMB(text, UTF8::kCodePageAnsi)); }

// Detach passes the new object's reference on to the caller.
IDispatch* NewBase64() { return MakeObject<Base64>().Detach(); }
IDispatch* NewMD5() { return MakeObject<MD5>().Detach(); }

}  // namespace webrelay
