/*
 * Finds an application's entry in the catalogue XML under the plug-ins path. When the file exists
 * it is loaded, searched depth-first for the first matching "app" element, and that element's
 * attributes are copied into a TCatalogueApp, with ver upper-cased and sha256 trimmed and
 * lower-cased.
 */
#include "catalogue.h"

#include <QString>

#include "common/route.h"
#include "common/xmldoc.h"
#include "plinth/files.h"

namespace upgrade {
namespace {

bool SameText(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

common::TXmlElement FindApp(const common::TXmlElement& parent, const std::string& id) {
  for (const common::TXmlElement& child : parent.Children()) {
    // An element is tested before its children, so the search is pre-order and the first match in
    // document order wins.
    if (SameText(child.Name(), "app") && child.HasAttribute("id") && SameText(child.Attribute("id"), id)) return child;
    if (common::TXmlElement found = FindApp(child, id)) return found;
  }
  return {};
}

}  // namespace

bool LookupCatalogueApp(const std::string& id, TCatalogueApp& app) {
  const std::string file = common::GetPluginsPath() + "Appstore\\issue.xml";
  if (!plinth::FileExists(file)) return false;
  const common::TXmlDocument doc = common::TXmlDocument::LoadFromFile(file);
  const common::TXmlElement entry = FindApp(doc.Root(), id);
  // On false, app is left as it was.
  if (!entry) return false;
  app.url = entry.Attribute("url");
  app.ver = QString::fromStdString(entry.Attribute("ver")).toUpper().toStdString();
  app.params = entry.Attribute("params");
  app.name = entry.Attribute("name");
  app.sha256 = QString::fromStdString(entry.Attribute("sha256")).trimmed().toLower().toStdString();
  return true;
}

}  // namespace upgrade
