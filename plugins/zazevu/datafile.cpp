/*
 * Loads the calculator's system data from a loose SysData.xml under the program folder when one
 * exists, and otherwise from a block appended to the plug-in's own shared library. That library
 * ends in a trailer that is read backwards: the compressed block, the block's length, the name
 * kTrailerName, then the name's length, each length four bytes little-endian. LoadDataTrailer
 * checks every length against the file size before reading, inflates the block under a size cap
 * and parses the result as XML. Format faults become ETax errors that name the file. The other
 * helpers find elements and attributes with ASCII case ignored, and trim and parse numbers.
 */
#include "datafile.h"

#include <dlfcn.h>
#include <zlib.h>

#include <charconv>
#include <fstream>

#include "common/config.h"
#include "common/consts.h"
#include "common/inflate.h"
#include "plinth/ascii.h"
#include "plinth/errors.h"
#include "plinth/files.h"

namespace zazevu {

namespace {

constexpr const char* kLoadLocation = "TFrmZazevu.LoadDataTrailer(const AFile: string)";
constexpr const char* kCreateLocation = "TFrmZazevu.FormCreate(Sender: TObject)";
constexpr const char* kInflateLocation = "TFrmZazevu.InflateDataBlock(ASource, ATarget: TStream)";

[[noreturn]] void FormatError(const std::string& file, const char* location) {
  throw plinth::ETax(common::SFileFormatError, {file}, location);
}

// Assembles four bytes little-endian, so 0C 00 00 00 gives 12; a top byte of 0x80 or more yields a
// negative number, which the callers' checks then refuse.
int32_t ReadLength(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  const uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return static_cast<int32_t>(v);
}

// Reads count bytes at offset; the caller has checked that they lie inside the file.
std::string ReadAt(std::ifstream& in, int64_t offset, int64_t count, const std::string& file) {
  std::string bytes(static_cast<size_t>(count), '\0');
  in.seekg(offset);
  if (count > 0) in.read(bytes.data(), count);
  // A short read at the end of the file also fails the stream and lands here.
  if (!in) throw plinth::ETax("读取文件(%s)失败", {file}, kLoadLocation);
  return bytes;
}

// Whether the file ends in the trailer's name: a library that carries no data at all
// (as against one whose data is damaged). A file that cannot be read counts as one that
// does, so that reading it says why it cannot.
bool EndsInTrailerName(const std::string& file) {
  std::ifstream in(plinth::NativePath(file), std::ios::binary);
  if (!in) return true;
  in.seekg(0, std::ios::end);
  const int64_t size = static_cast<int64_t>(in.tellg());
  const auto n = static_cast<int64_t>(std::string_view(kTrailerName).size());
  // Too small to hold the name and its length, so the file carries no trailer and the loose file
  // is reported missing.
  if (size < n + 4) return false;
  return ReadLength(ReadAt(in, size - 4, 4, file).data()) == n && ReadAt(in, size - 4 - n, n, file) == kTrailerName;
}

}  // namespace

void InflateDataBlock(std::string_view block, std::string& target, const std::string& sourceName) {
  target = common::InflateBlock(block, kMaxUnpackedSize, common::TInflateEnd::Exact, sourceName, kInflateLocation);
}

common::TXmlDocument LoadDataTrailer(const std::string& libraryFile) {
  const std::string path = plinth::NativePath(libraryFile);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw plinth::ETax(common::SFileNotExists, {libraryFile}, kLoadLocation);
  in.seekg(0, std::ios::end);
  const int64_t size = static_cast<int64_t>(in.tellg());
  if (size < 4) FormatError(libraryFile, kLoadLocation);

  const int32_t nameLength = ReadLength(ReadAt(in, size - 4, 4, libraryFile).data());
  const int64_t nameEnd = size - 4;
  // The name must have exactly its own length, and at least four bytes must lie before it to hold
  // the block's length.
  if (nameLength != static_cast<int32_t>(std::string_view(kTrailerName).size()) || nameEnd - nameLength < 4)
    FormatError(libraryFile, kLoadLocation);
  if (ReadAt(in, nameEnd - nameLength, nameLength, libraryFile) != kTrailerName)
    FormatError(libraryFile, kLoadLocation);

  const int64_t blockEnd = nameEnd - nameLength - 4;
  const int32_t blockLength = ReadLength(ReadAt(in, blockEnd, 4, libraryFile).data());
  // blockEnd is the number of bytes before the block-length field, so a longer block would start
  // before the file does; a block under four bytes is refused too.
  if (blockLength < 4 || blockLength > blockEnd) FormatError(libraryFile, kLoadLocation);
  // A block can hold no more than the zlib stream of the largest text we accept.
  if (static_cast<uint64_t>(blockLength) > compressBound(static_cast<uLong>(kMaxUnpackedSize)) + 4)
    FormatError(libraryFile, kLoadLocation);
  const std::string block = ReadAt(in, blockEnd - blockLength, blockLength, libraryFile);

  std::string text;
  // The inflated text must end exactly where the stream does and stay within kMaxUnpackedSize; the
  // parser applies the same limit.
  InflateDataBlock(block, text, libraryFile);
  return common::TXmlDocument::Parse(text, kMaxUnpackedSize, libraryFile);
}

std::string OwnLibraryFile() {
  Dl_info info{};
  // dladdr on this function's own address names the shared object it was loaded from; an empty
  // text when the lookup fails.
  if (dladdr(reinterpret_cast<void*>(&OwnLibraryFile), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

common::TXmlDocument LoadSysData(const std::string& appPath, const std::string& libraryFile) {
  const std::string loose = appPath + "Plugins/Zazevu/SysData.xml";
  if (plinth::FileExists(loose)) return common::LoadStartUpXml(loose, kCreateLocation);
  // Neither the file nor data in the library: the file is missing.
  if (!EndsInTrailerName(libraryFile))
    throw plinth::ETax(common::SFileNotExists, {plinth::NativePath(loose)}, kCreateLocation);
  try {
    return LoadDataTrailer(libraryFile);
  } catch (const common::EXmlError& e) {
    // The person is told which file is damaged; the reader's words go to the log.
    common::LogFormatError(libraryFile, e);
    // Only XML reading errors are rewrapped here; ETax errors from the trailer checks pass through
    // unchanged.
    throw plinth::ETax(common::SFileFormatError, {plinth::NativePath(libraryFile)}, kLoadLocation);
  }
}

bool SameTextNoCase(std::string_view a, std::string_view b) { return plinth::AsciiEqualNoCase(a, b); }

common::TXmlElement FindFirst(const common::TXmlElement& e, std::string_view name) {
  if (!e) return {};
  for (const common::TXmlElement& child : e.Children()) {
    // Each child is tested before its subtree and its subtree before the next sibling, so the
    // first match in document order is returned.
    if (SameTextNoCase(child.Name(), name)) return child;
    if (common::TXmlElement found = FindFirst(child, name)) return found;
  }
  return {};
}

std::string Attr(const common::TXmlElement& e, std::string_view name) {
  if (!e) return {};
  // The first matching attribute wins; an absent attribute and an empty one both give an empty
  // text.
  for (const auto& [n, v] : e.Attributes())
    if (SameTextNoCase(n, name)) return v;
  return {};
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

int32_t ToIntDef(std::string_view s, int32_t fallback) {
  const std::string t = Trim(s);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  int32_t v = 0;
  const auto r = std::from_chars(first, last, v);
  // The trimmed text must be consumed entirely: "+12 " gives 12, while "12a", "" or a value past
  // the int32 range give the fallback.
  if (r.ec != std::errc() || r.ptr != last || first == last) return fallback;
  return v;
}

}  // namespace zazevu
