/*
 * Builds a picture pack's bytes in three layers: BuildPayload lays out the names and PNG bytes,
 * CompressBlock deflates that and puts the uncompressed length in front, and WrapBlock adds the
 * magic and the block's length. Every length passes through Length, so a part past 0x7FFFFFFF
 * bytes throws instead of wrapping negative, and failures are thrown, never returned.
 */
#include "pngpack_writer.h"

#include <zlib.h>

#include <stdexcept>

#include "common/textcodec.h"
#include "surface/pngpack.h"

namespace pngpack {

void AppendInt32(std::string& out, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  // Low byte first: 258 gives 02 01 00 00, and -1 gives four FF bytes through the unsigned cast.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

namespace {
int32_t Length(size_t size) {
  if (size > 0x7FFFFFFF) throw std::length_error("picture pack part too large");
  return static_cast<int32_t>(size);
}
}  // namespace

std::string BuildPayload(const std::vector<TPackPicture>& pictures) {
  std::string out;
  AppendInt32(out, Length(pictures.size()));
  for (const TPackPicture& p : pictures) {
    const std::string name = common::ToGbk(p.name);
    // Measured after conversion, because the converted name's byte count can differ from its UTF-8
    // one.
    AppendInt32(out, Length(name.size()));
    out += name;
    AppendInt32(out, Length(p.png.size()));
    out += p.png;
  }
  return out;
}

std::string CompressBlock(const std::string& payload) {
  // compressBound is the worst case, so the buffer cannot overflow; compress2 lowers size to the
  // real length, which resize keeps.
  uLongf size = compressBound(static_cast<uLong>(payload.size()));
  std::string stream(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(payload.data()),
                static_cast<uLong>(payload.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("cannot compress the picture pack");
  stream.resize(size);
  std::string block;
  AppendInt32(block, Length(payload.size()));
  return block + stream;
}

std::string WrapBlock(const std::string& block) {
  std::string out(surface::kPngPackMagic, surface::kPngPackMagicSize);
  AppendInt32(out, Length(block.size()));
  return out + block;
}

std::string BuildPackFile(const std::vector<TPackPicture>& pictures) {
  return WrapBlock(CompressBlock(BuildPayload(pictures)));
}

// rfind from position 0 can only match at the start, so this is a prefix test, and shorter input
// never matches.
bool IsPngFile(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

}  // namespace pngpack
