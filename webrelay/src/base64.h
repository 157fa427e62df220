// Base64 (RFC 4648) as the library encodes and decodes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace webrelay {

// Standard Base64 with "=" padding, one line.
std::string EncodeBase64(const std::uint8_t* data, std::size_t size);
// The loose decoding: every byte outside the alphabet (padding and line breaks included)
// counts as the value 0, and the result is cut to ((n - 1 - p) * 3) div 4 + 1 bytes, where
// n is the input length and p the number of "=" among its last eleven bytes.
std::vector<std::uint8_t> DecodeBase64(std::string_view bytes);

}  // namespace webrelay
