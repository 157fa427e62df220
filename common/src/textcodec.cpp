#include "common/textcodec.h"

#include <iconv.h>

#include <cerrno>

namespace common {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts in; a sequence that cannot be converted is replaced by `replacement` and
  // skipped: `skip` tells how many bytes it spans (at least one).
  std::string Run(std::string_view in, std::string_view replacement, size_t (*skip)(std::string_view)) {
    std::string out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      // The C library lacks the code page: keep ASCII, replace everything else.
      for (char c : in) {
        if (static_cast<unsigned char>(c) < 0x80)
          out += c;
        else
          out += replacement;
      }
      return out;
    }
    out.reserve(in.size() * 3 / 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[4096];
    while (left > 0) {
      char* dst = buf;
      size_t room = sizeof buf;
      size_t rc = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf, static_cast<size_t>(dst - buf));
      if (rc != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ (not a character) or EINVAL (cut off at the end).
      out += replacement;
      size_t n = skip(std::string_view(src, left));
      src += n;
      left -= n;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state (none for these encodings, but harmless).
    char* dst = buf;
    size_t room = sizeof buf;
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    return out;
  }

 private:
  iconv_t cd_;
};

size_t OneByte(std::string_view) { return 1; }

// A well-formed UTF-8 character that has no GB18030 form is skipped whole; anything
// else one byte at a time.
size_t Utf8Char(std::string_view s) {
  auto lead = static_cast<unsigned char>(s[0]);
  size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 1;
  if (n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

std::string ToGbk(std::string_view utf8) { return Converter("GB18030", "UTF-8").Run(utf8, "?", Utf8Char); }

std::string FromGbk(std::string_view gbk) { return Converter("UTF-8", "GB18030").Run(gbk, "\xEF\xBF\xBD", OneByte); }

}  // namespace common
