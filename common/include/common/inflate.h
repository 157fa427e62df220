// The one bounded inflater: a block that holds U (a 32-bit signed little-endian length)
// and then a zlib stream that inflates to U bytes. The picture pack (pngs.sys) and the
// calculator's data trailer both store their payload this way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// What the block may hold beyond the U bytes it announces.
enum class TInflateEnd {
  // The first U bytes the stream gives are the result; the stream need not end after them,
  // and whatever follows (more of the stream, bytes after it) is not read. With U = 0 the
  // stream is not read at all. The picture pack reads its block so.
  Prefix,
  // The stream must end after exactly U bytes, and the block right after the stream: a
  // stream that gives more or fewer bytes, or bytes after its end, are a format error. The
  // calculator's data trailer is read so.
  Exact,
};

// The U bytes of the block. Raises plinth::ETax "文件(%s)格式错误!" (with sourceName and
// location) when the block is shorter than four bytes, U is negative, above maxSize or above
// what the stream's size can inflate to (all checked before anything of U's size is made),
// or when the stream is damaged, ends early or breaks the rule of end.
std::string InflateBlock(std::string_view block, size_t maxSize, TInflateEnd end, const std::string& sourceName,
                         const std::string& location);

}  // namespace common
