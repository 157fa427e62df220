// The host plug-in: answers the requests of scripts and plug-ins on behalf of the desk.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plinth/plugin.h"

namespace desk {

// The type name under which the surfaces' background bitmaps (QImage) are handed out.
inline constexpr const char* kBitmapType = "QImage";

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

  // The desk, the bench and the pages. "site" "bench" (any case) chooses the bench surface,
  // anything else the desk surface. Pages, window controls and bitmaps travel as handles
  // of plinth::Handles(); a handle that names no living object of the expected kind, or a
  // page of another control, raises. Without a desk window every one of them raises EUI.

  // Desk surface metrics: "content_height", "content_width", "title_height",
  // "status_height", "workarea_height", "workarea_width", "border_pixel".
  void REQ_2(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Bench surface size: "height", "width".
  void REQ_3(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // An icon, a text, an icon with text on the desk or the bench, from the request itself.
  void REQ_4(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_5(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_6(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Docks the window control "inst" into the desk (7) or the bench (8) surface.
  void REQ_7(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_8(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // The desk's (101: "desk_bg") or the bench's (102: "bench_bg") background bitmap, a
  // handle of type kBitmapType. The bitmap stays the surface's.
  void REQ_101(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_102(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // The page control's toolbar: shown when "notoolbar" is 0 or absent.
  void REQ_105(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Appends a page with "caption" and activates it: "inst".
  void REQ_201(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Docks the window control "wctrl_inst" into the page "page_inst" and marks the page.
  void REQ_202(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // The first page marked with "wctrl_inst": "page_inst", 0 when none.
  void REQ_203(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Activates and focuses the page "page_inst".
  void REQ_204(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Inserts a page with "caption" after the active page and activates it: "inst".
  void REQ_205(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Focuses the page of "wctrl_inst", or makes one ("mode" 1: after the active page,
  // "notab" 1: no tab, "nobtnclose" 1: no close button, "caption"), docks the control
  // into it and focuses it: "page_inst".
  void REQ_206(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Shows ("visible" 1) or hides the tab of the first page of that "caption", else of that
  // component "name" (both without regard to case).
  void REQ_207(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);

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
