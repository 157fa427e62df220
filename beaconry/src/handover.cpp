/*
 * Lists record files by a mask and turns a parsed record document into the JSON text the logging
 * component takes. ListFiles splits the folder from the mask, reads the folder, keeps the matching
 * entries that are not folders and sorts them. RecordJson takes each root child named "Data" and
 * builds its object through RecordObject. The ordered JSON type keeps members in the order they
 * are inserted, which fixes the member order of the output.
 */
#include "beaconry/handover.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "plinth/ascii.h"
#include "plinth/files.h"

namespace beaconry {
namespace {

using Json = nlohmann::ordered_json;

// The members of a user record in the order the logging component gets them.
constexpr std::array<std::string_view, 8> kRecordMembers = {"FProductVer",   "FAdditionalInfo", "FOperationDays",
                                                            "FAccountUser",  "FAccountName",    "FLKUser",
                                                            "FProductRegNO", "FProductID"};

// Indent -1 writes no white space, non-ASCII bytes stay unescaped, and invalid UTF-8 is replaced
// instead of raising.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The text of the first child element named exactly name; "" without one.
std::string ChildText(const common::TXmlElement& element, std::string_view name) {
  for (const auto& child : element.Children())
    if (child.Name() == name) return child.Text();
  return {};
}

// All "FOperationDays" children go into one array, wherever they stand among the record's
// children. The member gets that array even when it is empty, never a child text.
Json RecordObject(const common::TXmlElement& record) {
  Json days = Json::array();
  for (const auto& day : record.Children()) {
    if (day.Name() != "FOperationDays") continue;
    Json functions = Json::array();
    for (const auto& function : day.Children()) {
      if (function.Name() != "FFunctions") continue;
      functions.push_back(Json{{"FFunctionKey", function.Attribute("FFunctionKey")},
                               {"FOperationCount", function.Attribute("FOperationCount")}});
    }
    days.push_back(Json{{"FOperationDay", day.Attribute("FOperationDay")}, {"FFunctions", std::move(functions)}});
  }
  Json object = Json::object();
  for (std::string_view member : kRecordMembers) {
    const std::string name(member);
    if (member == "FOperationDays")
      object[name] = std::move(days);
    else
      object[name] = ChildText(record, member);
  }
  return object;
}

// ASCII only, so "data" and "DATA" also count as records.
bool SameText(std::string_view a, std::string_view b) { return plinth::AsciiEqualNoCase(a, b); }

}  // namespace

void ListFiles(std::vector<std::string>& list, const std::string& pathWithMask) {
  list.clear();
  const size_t cut = pathWithMask.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string("./") : pathWithMask.substr(0, cut + 1);
  const std::string mask = cut == std::string::npos ? pathWithMask : pathWithMask.substr(cut + 1);
  std::string dir = plinth::NativePath(folder);
  if (dir.empty() || dir.back() != '/') dir += '/';

  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    // The listing tells most entries' kind; a link, or a file system that does not say, is
    // looked at.
    if (e->d_type == DT_DIR) continue;
    struct stat st;
    // A regular file needs no stat. Otherwise stat follows a link, so a link to a file is kept,
    // while a dangling link or a link to a folder is skipped.
    if (e->d_type != DT_REG && (::stat((dir + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode))) continue;
    list.push_back(dir + name);
  }
  ::closedir(d);
  // Byte order puts "20240305143000_Behavior.xml" before "Behavior.xml", because digits sort
  // before letters.
  std::sort(list.begin(), list.end());
}

std::string RecordJson(const common::TXmlDocument& document) {
  Json records = Json::array();
  for (const auto& child : document.Root().Children())
    if (SameText(child.Name(), "Data")) records.push_back(RecordObject(child));
  // With no records the text is "[]".
  return Dump(records.size() == 1 ? records.front() : records);
}

}  // namespace beaconry
