// Base64 (RFC 4648) and MD5 (RFC 1321): the algorithms and the two published classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "automation/com.h"

namespace webrelay {

// Standard Base64 with "=" padding, one line.
std::string EncodeBase64(const std::uint8_t* data, std::size_t size);
// The loose decoding: every byte outside the alphabet (padding and line breaks included)
// counts as the value 0, and the result is cut to ((n - 1 - p) * 3) div 4 + 1 bytes, where
// n is the input length and p the number of "=" among its last eleven bytes.
std::vector<std::uint8_t> DecodeBase64(std::string_view bytes);

// 32 lower-case hexadecimal digits of the MD5 digest.
std::string Md5Hex(std::string_view bytes);
// MD5.StringMD5: the digest of a text's ANSI (code page 936) bytes.
std::string StringMD5(std::string_view text);

automation::IDispatch* NewBase64();
automation::IDispatch* NewMD5();

}  // namespace webrelay
