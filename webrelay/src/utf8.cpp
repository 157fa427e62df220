#include "utf8.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace webrelay::UTF8 {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePoint(std::string& out, std::uint32_t cp) {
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

// Reads one sequence at i. Returns the code point and advances i; an invalid sequence
// gives U+FFFD and consumes one byte. With surrogates set, the three-byte forms of
// surrogate units are taken as those units (texts that carried a lone unit keep it).
std::uint32_t Next(std::string_view s, std::size_t& i, bool surrogates) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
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

// A converter of one code page to another, for code page 936.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts one unit of input (a character or a byte sequence); false when it has
  // no equivalent.
  bool Convert(std::string_view in, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buf[16];
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) || srcLeft != 0) return false;
    out.append(buf, static_cast<std::size_t>(dst - buf));
    return true;
  }

 private:
  iconv_t cd_;
};

std::string ToAnsi(std::string_view text) {
  Iconv cv("CP936", "UTF-8");
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = Next(text, i, false);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    std::string one;
    AppendCodePoint(one, cp);
    if (cp == kReplacement || !cv.ok() || !cv.Convert(one, out)) out += '?';
  }
  return out;
}

std::string FromAnsi(std::string_view bytes) {
  Iconv cv("UTF-8", "CP936");
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A lead byte and its trail byte, or a single byte (0x80 is the euro sign).
    if (cv.ok() && i + 1 < bytes.size() && cv.Convert(bytes.substr(i, 2), out)) {
      i += 2;
    } else if (cv.ok() && cv.Convert(bytes.substr(i, 1), out)) {
      i += 1;
    } else {
      out += '?';
      i += 1;
    }
  }
  return out;
}

}  // namespace

std::u16string ToUnits(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = Next(text, i, true);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (cp >> 10));
      units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  return units;
}

std::string FromUnits(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      AppendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendCodePoint(out, kReplacement);
    } else {
      AppendCodePoint(out, u);
    }
  }
  return out;
}

std::size_t Length(std::string_view text) { return ToUnits(text).size(); }

std::string UniToMB(std::string_view text, unsigned codePage) {
  if (codePage == kCodePageAnsi) return ToAnsi(text);
  return FromUnits(ToUnits(text));
}

std::string MBToUni(std::string_view bytes, unsigned codePage) {
  if (codePage == kCodePageAnsi) return FromAnsi(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) AppendCodePoint(out, Next(bytes, i, false));
  return out;
}

std::string EncodeUTF8(std::string_view text) {
  if (text.empty()) return {};
  return UniToMB(text, kCodePageUtf8);
}

std::string Decode(std::string_view data) { return MBToUni(data, kCodePageUtf8); }

}  // namespace webrelay::UTF8
