#include "common/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "common/consts.h"
#include "plinth/errors.h"

namespace common {

namespace {

// Deflate cannot expand one byte of stream into more than 1032 bytes of output.
constexpr size_t kMaxInflateRatio = 1032;

}  // namespace

std::string InflateBlock(std::string_view block, size_t maxSize, TInflateEnd end, const std::string& sourceName,
                         const std::string& location) {
  const auto fail = [&] { throw plinth::ETax(SFileFormatError, {sourceName}, location); };
  if (block.size() < 4) fail();
  const auto* b = reinterpret_cast<const unsigned char*>(block.data());
  const uint32_t stored = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                          static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  if (stored > static_cast<uint32_t>(INT32_MAX)) fail();  // a negative length
  const size_t size = stored;
  const std::string_view stream = block.substr(4);
  // Checked before anything is made that size: the stream must be able to hold it.
  if (size > maxSize || size / kMaxInflateRatio > stream.size()) fail();
  const bool exact = end == TInflateEnd::Exact;
  if (size == 0 && !exact) return {};

  // Exact keeps one spare byte: a stream that would give more than announced fills it.
  std::string out(size + (exact ? 1 : 0), '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) fail();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  // Both fit zlib's unsigned int: callers cap the block below 4 GiB and maxSize below that.
  z.avail_in = static_cast<uInt>(std::min<size_t>(stream.size(), UINT_MAX));
  z.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), UINT_MAX));
  int rc = Z_OK;
  while (z.avail_out > 0) {
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK) break;  // the end, damaged data, or no progress possible (input used up)
  }
  const bool complete = exact ? rc == Z_STREAM_END && z.total_in == stream.size() && z.total_out == size
                              : z.avail_out == 0 && z.total_out == size;
  inflateEnd(&z);
  if (!complete) fail();
  out.resize(size);
  return out;
}

}  // namespace common
