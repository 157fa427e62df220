/*
 * Converts text between UTF-8 and the GB18030 and CP936 code pages through iconv. Bytes that
 * cannot be converted become a replacement ("?" when encoding, U+FFFD when decoding). When iconv
 * lacks the code page, ASCII passes through and everything else is replaced. Encode first replaces
 * invalid UTF-8 bytes in its input with "?". NextUtf8, AppendUtf8 and IsUtf8 are the UTF-8
 * decoder, encoder and validator that the conversions rely on.
 */
#include "plinth/textcodec.h"

#include <iconv.h>

#include <cerrno>

namespace plinth {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;
// The UTF-8 bytes of U+FFFD. NextUtf8 returns the same value for a correctly encoded U+FFFD and
// for a bad byte, so callers compare the consumed bytes with this text to tell them apart.
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// UTF-8 with every byte that starts no valid sequence replaced by "?".
std::string CleanUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    // A bad byte advances i by one, so each bad byte gives one "?". A well-formed U+FFFD is copied
    // as it stands.
    const std::uint32_t cp = NextUtf8(s, i);
    if (cp == kReplacement && s.substr(start, i - start) != kReplacementUtf8)
      out += '?';
    else
      out.append(s.substr(start, i - start));
  }
  return out;
}

// The length of the (valid) UTF-8 character at the start.
std::size_t Utf8Length(std::string_view s) {
  std::size_t i = 0;
  // NextUtf8 always advances by at least one byte, so the skip is never zero and Run cannot loop
  // in place.
  NextUtf8(s, i);
  return i;
}

// When decoding, a byte the code page rejects is skipped alone, so the next byte gets its own
// attempt.
std::size_t OneByte(std::string_view) { return 1; }

class TConverter {
 public:
  TConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~TConverter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  // Converts `in`; a sequence that cannot be converted is replaced by `replacement` and
  // skipped: `skip` tells how many bytes it spans (at least one).
  std::string Run(std::string_view in, std::string_view replacement, std::size_t (*skip)(std::string_view)) {
    std::string out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      // The C library lacks the code page: keep ASCII, replace everything else.
      for (std::size_t i = 0; i < in.size();) {
        if (static_cast<unsigned char>(in[i]) < 0x80) {
          out += in[i++];
        } else {
          out += replacement;
          i += skip(in.substr(i));
        }
      }
      return out;
    }
    // Room for the usual growth: a two-byte GBK character becomes three bytes of UTF-8.
    out.reserve(in.size() * 3 / 2 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buf[4096];
    while (left > 0) {
      char* dst = buf;
      std::size_t room = sizeof buf;
      // E2BIG only means buf is full. Its contents are appended, and the loop calls again with an
      // empty buffer.
      const std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf, static_cast<std::size_t>(dst - buf));
      if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
      // EILSEQ (no character) or EINVAL (cut off at the end).
      out += replacement;
      // At least one byte is skipped, so left always shrinks, and a cut-off character at the end
      // (EINVAL) ends the loop after one replacement.
      const std::size_t n = skip(std::string_view(src, left));
      src += n;
      left -= n;
      // Resets the converter's shift state after the skip.
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf;
    std::size_t room = sizeof buf;
    // The flush call writes any closing shift sequence the target encoding needs.
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    return out;
  }

 private:
  iconv_t cd_;
};

std::string Encode(const char* codePage, std::string_view utf8) {
  TConverter converter(codePage, "UTF-8");
  // Text that is UTF-8 already, as nearly all is, goes to the converter without a copy.
  return IsUtf8(utf8) ? converter.Run(utf8, "?", Utf8Length) : converter.Run(CleanUtf8(utf8), "?", Utf8Length);
}

std::string Decode(const char* codePage, std::string_view bytes) {
  return TConverter("UTF-8", codePage).Run(bytes, kReplacementUtf8, OneByte);
}

}  // namespace

std::string Utf8ToGb18030(std::string_view utf8) { return Encode("GB18030", utf8); }
std::string Gb18030ToUtf8(std::string_view bytes) { return Decode("GB18030", bytes); }
std::string Utf8ToCp936(std::string_view utf8) { return Encode("CP936", utf8); }
std::string Cp936ToUtf8(std::string_view bytes) { return Decode("CP936", bytes); }

// Precondition: i < s.size(). Rejected are stray continuation bytes, the overlong leads C0 and C1,
// leads F5 to FF, truncated or broken sequences, overlong forms (cp < min), code points above
// U+10FFFF, and surrogates unless they are allowed. A rejection returns U+FFFD and advances i by
// one.
std::uint32_t NextUtf8(std::string_view s, std::size_t& i, bool surrogates) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t need;
  std::uint32_t cp, min;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // The remaining bytes, counted from the lead, must number at least need + 1. For example,
  // "\xE4\xB8" at i = 0 gives 2 <= 2, so it is rejected.
  if (s.size() - i <= need) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (!surrogates && cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += need + 1;
  return cp;
}

// Picks the shortest form by range. For example, U+4E2D gives E4, then 0x80 | 0x38 = B8, then 0x80
// | 0x2D = AD.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // Same test as CleanUtf8, but this stops at the first bad byte.
    if (NextUtf8(s, i) == kReplacement && s.substr(start, i - start) != kReplacementUtf8) return false;
  }
  return true;
}

}  // namespace plinth
