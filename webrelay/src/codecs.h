// Base64 (RFC 4648) and MD5 (RFC 1321): the algorithms and the two published classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "automation/com.h"
#include "base64.h"

namespace webrelay {

// 32 lower-case hexadecimal digits of the MD5 digest.
std::string Md5Hex(std::string_view bytes);
// MD5.StringMD5: the digest of a text's ANSI (code page 936) bytes.
std::string StringMD5(std::string_view text);

automation::IDispatch* NewBase64();
automation::IDispatch* NewMD5();

}  // namespace webrelay
