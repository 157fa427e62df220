// The host plug-in: answers the requests of scripts and plug-ins on behalf of the desk.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plinth/plugin.h"

namespace desk {

class TUIPlugin : public plinth::TClientPlugin {
 public:
  TUIPlugin();
  ~TUIPlugin() override;
  std::string PluginName() const override { return "uip"; }

  // Trace output ("tag", "msg") to the "corvane.trace" category.
  void REQ_1(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Unloads the plug-in file "plugin" (as it was loaded; not resolved here).
  void REQ_9(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // The key/value store: "method" get, set or anything else (delete) on "namespace" and "key".
  void REQ_10(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Desk properties: "type" and "title" from the system settings.
  void REQ_11(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // The catalogue entry of "id" in Plugins/Appstore/Issue.xml.
  void REQ_12(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Runs the Lua file "luaf" to its end.
  void REQ_103(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Starts the program or opens the file or address "fname" (relative to the program
  // folder) with the parameters "param".
  void REQ_104(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);

  // One namespace of the key/value store: its entries in insertion order.
  struct TNamespace {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const std::vector<TNamespace>& Namespaces() const { return FNamespaces; }

 private:
  std::vector<TNamespace> FNamespaces;
};

}  // namespace desk
