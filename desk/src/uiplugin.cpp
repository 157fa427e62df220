#include "uiplugin.h"

#include <QLoggingCategory>
#include <QString>
#include <algorithm>

#include "common/config.h"
#include "common/consts.h"
#include "common/route.h"
#include "common/uifuncs.h"
#include "common/xmldoc.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "tax_lua.h"

// Trace output of scripts and plug-ins; off unless turned on ("corvane.trace.debug=true").
Q_LOGGING_CATEGORY(lcTrace, "corvane.trace", QtInfoMsg)

namespace desk {

namespace {

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names and keys compare without regard to case.
bool SameText(const std::string& a, const std::string& b) {
  if (IsAscii(a) && IsAscii(b))
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// The first "app" element with that id below node, depth first in document order: each
// child is tested before the elements below it, and those before the next sibling.
common::TXmlElement FindApp(const common::TXmlElement& node, const std::string& id) {
  for (const common::TXmlElement& child : node.Children()) {
    if (SameText(child.Name(), "app") && child.HasAttribute("id") && SameText(child.Attribute("id"), id)) return child;
    if (common::TXmlElement found = FindApp(child, id)) return found;
  }
  return {};
}

// The requests of the desk surface, the bench and the pages, which this build does not offer.
const uint16_t kUnavailable[] = {2, 3, 4, 5, 6, 7, 8, 101, 102, 105, 201, 202, 203, 204, 205, 206, 207};

}  // namespace

TUIPlugin::TUIPlugin() {
  Handle(1, &TUIPlugin::REQ_1);
  Handle(9, &TUIPlugin::REQ_9);
  Handle(10, &TUIPlugin::REQ_10);
  Handle(11, &TUIPlugin::REQ_11);
  Handle(12, &TUIPlugin::REQ_12);
  Handle(103, &TUIPlugin::REQ_103);
  Handle(104, &TUIPlugin::REQ_104);
  for (uint16_t n : kUnavailable) {
    Handle(n, [n](const plinth::TBSONDocument&, plinth::TBSONDocument&) {
      const std::string number = std::to_string(n);
      throw plinth::EPlugin("宿主请求%s不可用", {number}, "TUIPlugin.REQ_" + number + "(const req, res: TBSONDocument)");
    });
  }
}

TUIPlugin::~TUIPlugin() = default;

void TUIPlugin::REQ_1(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  qCDebug(lcTrace).noquote() << "[" + QString::fromStdString(req.GetString("tag")) + "]"
                             << QString::fromStdString(req.GetString("msg"));
}

void TUIPlugin::REQ_9(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  // The manager keeps a library whose code is still running until its last request returns.
  plinth::Orvik().UnloadPlugin(req.GetString("plugin"));
}

void TUIPlugin::REQ_10(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  const std::string method = req.GetString("method");
  const std::string name = req.GetString("namespace");
  const std::string key = req.GetString("key");
  if (method.empty() || name.empty() || key.empty()) return;

  auto ns = std::find_if(FNamespaces.begin(), FNamespaces.end(), [&](const TNamespace& n) { return SameText(n.name, name); });
  if (ns == FNamespaces.end()) {
    FNamespaces.push_back({name, {}});
    ns = std::prev(FNamespaces.end());
  }
  auto& entries = ns->entries;
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return SameText(e.first, key); });

  if (SameText(method, "get")) {
    res.SetString("key", key);
    res.SetString("value", entry == entries.end() ? std::string() : entry->second);
  } else if (SameText(method, "set")) {
    std::string value = req.GetString("value");
    if (value.empty()) {
      if (entry != entries.end()) entries.erase(entry);  // the store keeps no empty values
    } else if (entry != entries.end()) {
      entry->second = std::move(value);
    } else {
      entries.emplace_back(key, std::move(value));
    }
  } else if (entry != entries.end()) {
    entries.erase(entry);
  }
}

void TUIPlugin::REQ_11(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  res.SetInt("type", common::SysConfig().ReadInteger("app_type"));
  res.SetString("title", common::SysConfig().ReadString("app_title"));
}

void TUIPlugin::REQ_12(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  const std::string issueFile = common::GetIssueFile();
  if (!plinth::FileExists(issueFile)) return;
  const std::string id = req.GetString("id");
  const common::TXmlDocument catalogue = common::TXmlDocument::LoadFromFile(issueFile);

  common::TXmlElement entry;
  const common::TXmlElement root = catalogue.Root();
  if (root && SameText(root.Name(), "app") && root.HasAttribute("id") && SameText(root.Attribute("id"), id))
    entry = root;
  else if (root)
    entry = FindApp(root, id);
  if (!entry) return;
  for (const char* attribute : {"name", "ver", "intro", "small_icon", "large_icon", "unins_icon", "price_desc", "url"})
    res.SetString(attribute, entry.Attribute(attribute));
}

void TUIPlugin::REQ_103(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  const std::string luaFile = req.GetString("luaf");
  if (!plinth::FileExists(luaFile))
    throw plinth::EPlugin(common::SFileNotExists, {luaFile}, "TUIPlugin.REQ_103(const req, res: TBSONDocument)");
  RunLuaFile(luaFile);
}

void TUIPlugin::REQ_104(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  const std::string file = common::CombinePath(common::GetAppPath(), req.GetString("fname"));
  common::ShellOpen(file, nullptr, req.GetString("param"));
}

}  // namespace desk
