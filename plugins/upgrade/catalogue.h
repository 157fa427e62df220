// The application catalogue (Plugins/Appstore/Issue.xml) as the upgrade plug-in reads it.
#pragma once

#include <string>

namespace upgrade {

struct TCatalogueApp {
  std::string url;
  std::string ver;  // upper-cased
  std::string params;
  std::string name;
  std::string sha256;  // optional digest of the installer, lower-case hex; "" when absent
};

// The first "app" element (any depth, document order, name without regard to case) whose
// "id" equals id without regard to case. False when the catalogue or the entry is missing.
bool LookupCatalogueApp(const std::string& id, TCatalogueApp& app);

}  // namespace upgrade
