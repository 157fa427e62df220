// datapack <library> <SysData.xml>
//
// Appends the data file to the library as the calculator's packed trailer: the unpacked
// length, the zlib stream of the file, the block length, the name "SysData.xml" and the
// name length, every length a 32-bit little-endian integer. Run it on the library as it
// is shipped (after any stripping): the trailer must be the last bytes of the file. A
// library that already ends in a trailer is refused, so the tool can't stack two.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

namespace {

constexpr char kName[] = "SysData.xml";
constexpr size_t kNameLength = sizeof(kName) - 1;

void PutLength(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool ReadAll(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return static_cast<bool>(in) || in.eof();
}

bool EndsInTrailer(const std::string& lib) {
  if (lib.size() < 4 + kNameLength) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(lib.data() + lib.size() - 4);
  const uint32_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return n == kNameLength && lib.compare(lib.size() - 4 - kNameLength, kNameLength, kName) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: datapack <library> <SysData.xml>\n");
    return 2;
  }
  std::string lib, xml;
  if (!ReadAll(argv[1], lib)) {
    std::fprintf(stderr, "datapack: cannot read %s\n", argv[1]);
    return 1;
  }
  if (!ReadAll(argv[2], xml)) {
    std::fprintf(stderr, "datapack: cannot read %s\n", argv[2]);
    return 1;
  }
  if (EndsInTrailer(lib)) {
    std::fprintf(stderr, "datapack: %s already ends in a data trailer\n", argv[1]);
    return 1;
  }
  if (xml.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2)) {
    std::fprintf(stderr, "datapack: %s is too large\n", argv[2]);
    return 1;
  }
  uLongf packedSize = compressBound(static_cast<uLong>(xml.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(xml.data()),
                static_cast<uLong>(xml.size()), Z_BEST_COMPRESSION) != Z_OK) {
    std::fprintf(stderr, "datapack: cannot compress %s\n", argv[2]);
    return 1;
  }
  packed.resize(packedSize);

  std::string trailer;
  PutLength(trailer, static_cast<uint32_t>(xml.size()));
  trailer += packed;
  const auto block = static_cast<uint32_t>(trailer.size());
  PutLength(trailer, block);
  trailer.append(kName, kNameLength);
  PutLength(trailer, static_cast<uint32_t>(kNameLength));

  std::ofstream out(argv[1], std::ios::binary | std::ios::app);
  out.write(trailer.data(), static_cast<std::streamsize>(trailer.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "datapack: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
