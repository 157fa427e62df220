// Writing picture packs (pngs.sys): the pack builder and the tests use this.
//
// Layout: "Vestrum-Tax", L, then the L-byte block: U and a zlib stream that inflates to
// the U-byte payload: N, then N records of K, the K name bytes (GB18030), M, the M PNG
// bytes. Integers are 32-bit signed little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pngpack {

struct TPackPicture {
  std::string name;  // relative file name, UTF-8 ("close_01.png")
  std::string png;   // the PNG file's bytes
};

void AppendInt32(std::string& out, int32_t value);
// N and the records; names are written as GB18030 bytes.
std::string BuildPayload(const std::vector<TPackPicture>& pictures);
// U followed by the payload deflated into a zlib stream.
std::string CompressBlock(const std::string& payload);
// The magic, L and the block.
std::string WrapBlock(const std::string& block);
// A whole pack file holding the pictures in the given order.
std::string BuildPackFile(const std::vector<TPackPicture>& pictures);

// Whether the bytes start with the PNG file signature.
bool IsPngFile(const std::string& bytes);

}  // namespace pngpack
