// The calculator's data file: where it comes from and how its names are looked up.
//
// The data is "Plugins/Zazevu/SysData.xml" beside the program when that file exists,
// otherwise the packed trailer at the end of the plug-in's own library file. Seen from the
// end of the library backwards, the trailer is (all lengths 32-bit little-endian):
//   name length N | name "SysData.xml" (N bytes) | block length M | block (M bytes)
// and the block is the unpacked length U followed by a zlib stream of the XML text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/xmldoc.h"

namespace zazevu {

inline constexpr const char* kTrailerName = "SysData.xml";
// The most a trailer may inflate to: the XML reader's own bound.
inline constexpr size_t kMaxUnpackedSize = common::TXmlDocument::kDefaultMaxSize;

// Inflates a packed block (unpacked length, then a zlib stream) into target: the project's
// inflater with TInflateEnd::Exact. The stream must end exactly after the block and give
// exactly the announced number of bytes; a length above kMaxUnpackedSize or above what the
// stream's size can inflate to is refused before anything of that size is made.
// Raises plinth::ETax with "文件(%s)格式错误!" (formatted with sourceName) otherwise,
// target keeping what it held.
void InflateDataBlock(std::string_view block, std::string& target, const std::string& sourceName);

// Reads the trailer of the library file. A file that ends in no trailer named exactly
// "SysData.xml", or whose lengths do not fit the file, raises plinth::ETax with
// "文件(%s)格式错误!"; a file that cannot be read raises plinth::ETax as well; XML the
// reader rejects raises common::EXmlError. Nothing outside the file is ever read.
common::TXmlDocument LoadDataTrailer(const std::string& libraryFile);

// The file name of the library this code is linked into (found with dladdr).
std::string OwnLibraryFile();

// The data document: the loose file when it exists, else the library's trailer. A loose
// file or trailer the XML reader rejects is logged with the reader's words and raises
// plinth::ETax "文件(%s)格式错误!" naming it; neither a loose file nor a trailer raises
// "文件(%s)不存在！" naming the loose file.
common::TXmlDocument LoadSysData(const std::string& appPath, const std::string& libraryFile);

// Name look-ups of the data file: names compare without regard to (ASCII) case.
bool SameTextNoCase(std::string_view a, std::string_view b);
// The first element of that name below e, depth first (a child, its descendants, then
// the next child); a null element when none.
common::TXmlElement FindFirst(const common::TXmlElement& e, std::string_view name);
// The first attribute of that name (any case), "" when absent.
std::string Attr(const common::TXmlElement& e, std::string_view name);
// Text and integer helpers of the data file.
std::string Trim(std::string_view s);
// A decimal integer with optional sign; fallback for anything else.
int32_t ToIntDef(std::string_view s, int32_t fallback);

}  // namespace zazevu
