/*
 * Encodes bytes to padded Base64 and decodes it loosely. Decoding uses a table, built on first
 * use, that maps each alphabet character to its six-bit value and every other byte to 0. It always
 * emits three bytes per four-character group and then cuts the result to the length the padding
 * implies.
 */
#include "base64.h"

#include <algorithm>
#include <array>

namespace webrelay {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const std::array<std::uint8_t, 256>& DecodingTable() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    // Entries not set here stay 0, so '=' and any other foreign byte decode exactly like 'A'.
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
  }();
  return table;
}

}  // namespace

std::string EncodeBase64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t n = std::min<std::size_t>(3, size - i);
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (n > 2) group |= data[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    // One input byte gives two characters plus "==", and two bytes give three plus "=". For
    // example, the single byte 'M' encodes as "TQ==".
    out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::vector<std::uint8_t> DecodeBase64(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return {};
  const auto& table = DecodingTable();
  std::vector<std::uint8_t> out;
  out.reserve((n + 3) / 4 * 3);
  for (std::size_t i = 0; i < n; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // A last group shorter than four characters is filled with zero values, so it still yields
      // three bytes before the cut below.
      std::uint32_t v = i + k < n ? table[static_cast<unsigned char>(bytes[i + k])] : 0;
      group = (group << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }
  // Every '=' in the window counts, not only trailing ones. "TQ==TQ==" has n 8 and p 4, so the
  // length is 9/4 + 1 = 3 of the 6 decoded bytes.
  long long pads = 0;
  for (std::size_t i = n > 11 ? n - 11 : 0; i < n; ++i)
    if (bytes[i] == '=') ++pads;
  // Integer division that truncates toward zero, so the length is at least 1.
  const long long length = (static_cast<long long>(n) - 1 - pads) * 3 / 4 + 1;
  if (length >= 0 && static_cast<std::size_t>(length) < out.size()) out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace webrelay
