// The host plug-in ("uip"): answers the requests of scripts and plug-ins on behalf of the
// desk. Scripts reach most of them through the Lua bridge's functions (tax_lua.h, each
// named below); plugin_invoke({plugin = "uip", req_id = n, ...}) reaches any of them.
//
// This header is the host's whole contract: the request table below lists every number it
// answers, what each does, and the document keys it reads and answers. A request arrives
// as a document whose "@ReqCMD" holds the number (a script's "req_id") and runs the handler
// REQ_<number>; the answer starts as a copy of the request, so it also carries the
// request's own keys. The numbers and key texts are what travels: they never change.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "plinth/plugin.h"

namespace desk {

// The type name under which the surfaces' background bitmaps (QImage) are handed out.
inline constexpr const char* kBitmapType = "QImage";

// ---- the document keys, as they travel --------------------------------------------------
namespace keys {
// Trace output.
inline constexpr const char* kTag = "tag";  // text: who writes
inline constexpr const char* kMsg = "msg";  // text: what
// Files.
inline constexpr const char* kPlugin = "plugin";   // text: a plug-in file as it was loaded
inline constexpr const char* kLuaFile = "luaf";    // text: a Lua file
inline constexpr const char* kFileName = "fname";  // text: a program, file or address (program folder)
inline constexpr const char* kParam = "param";     // text: its parameters
// The key/value store.
inline constexpr const char* kMethod = "method";        // text: kGet, kSet, anything else deletes
inline constexpr const char* kNamespace = "namespace";  // text: the namespace (any case)
inline constexpr const char* kKey = "key";              // text: the key (any case); answered by kGet
inline constexpr const char* kValue = "value";          // text: the value; answered by kGet, "" when none
inline constexpr const char* kGet = "get";
inline constexpr const char* kSet = "set";
// Desk properties and the catalogue.
inline constexpr const char* kType = "type";    // answer, integer: "app_type" of the system settings
inline constexpr const char* kTitle = "title";  // answer, text: "app_title" of the system settings
inline constexpr const char* kId = "id";        // text: a catalogue application's id
// The catalogue entry's attributes, each answered as a text of that name ("" when absent).
inline constexpr const char* kCatalogueAttributes[] = {"name",       "ver",        "intro",      "small_icon",
                                                       "large_icon", "unins_icon", "price_desc", "url"};
// Surfaces: "site" chooses the surface; the element keys are in surface/uielements.h.
inline constexpr const char* kSite = "site";  // text: kBench (any case) for the bench, else the desk
inline constexpr const char* kBench = "bench";
inline constexpr const char* kContentHeight = "content_height";  // answers, integers: the desk's metrics
inline constexpr const char* kContentWidth = "content_width";
inline constexpr const char* kTitleHeight = "title_height";
inline constexpr const char* kStatusHeight = "status_height";
inline constexpr const char* kWorkAreaHeight = "workarea_height";
inline constexpr const char* kWorkAreaWidth = "workarea_width";
inline constexpr const char* kBorderPixel = "border_pixel";
inline constexpr const char* kHeight = "height";             // answer, integer: the bench's height
inline constexpr const char* kWidth = "width";               // answer, integer: the bench's width
inline constexpr const char* kDeskBackground = "desk_bg";    // answer, integer: a kBitmapType handle
inline constexpr const char* kBenchBackground = "bench_bg";  // answer, integer: a kBitmapType handle
// Pages. Window controls and pages travel as handles of plinth::Handles().
inline constexpr const char* kNoToolbar = "notoolbar";    // integer: 0 or absent shows the toolbar
inline constexpr const char* kCaption = "caption";        // text: a page's caption
inline constexpr const char* kName = "name";              // text: a page's component name
inline constexpr const char* kInst = "inst";              // integer: a window control; answer: a new page
inline constexpr const char* kPageInst = "page_inst";     // integer: a page; answer: 0 when none
inline constexpr const char* kWctrlInst = "wctrl_inst";   // integer: a window control
inline constexpr const char* kMode = "mode";              // integer: 1 puts a new page after the active one
inline constexpr const char* kNoTab = "notab";            // integer: 1 makes a page without tab
inline constexpr const char* kNoBtnClose = "nobtnclose";  // integer: 1 makes a page without close button
inline constexpr const char* kVisible = "visible";        // integer: 1 shows, else hides a tab
}  // namespace keys

// ---- the request table --------------------------------------------------------------------
// Pages, window controls and bitmaps travel as handles; a handle that names no living
// object of the expected kind, or a page of another control, raises. Without a desk window
// every request from kDeskMetrics on down raises EUI.
namespace req {
// log: writes kMsg under kTag to the "corvane.trace" category; answers nothing.
inline constexpr uint16_t kTrace = 1;
// plugin_unload: unloads the plug-in file kPlugin (as it was loaded; not resolved here).
inline constexpr uint16_t kUnloadPlugin = 9;
// The key/value store (common::GetConfigValue, SetConfigValue): kMethod on kNamespace and kKey, kValue.
inline constexpr uint16_t kStore = 10;
// desk_prop: answers kType and kTitle.
inline constexpr uint16_t kDeskProperties = 11;
// app_prop: the entry kId of Plugins/Appstore/Issue.xml: answers kCatalogueAttributes.
inline constexpr uint16_t kCatalogueEntry = 12;
// runluaf, a pressed element's "luaf", common::ExecLuaFile: runs the Lua file kLuaFile to its end.
inline constexpr uint16_t kRunLuaFile = 103;
// runfile: starts the program or opens the file or address kFileName with kParam.
inline constexpr uint16_t kRunFile = 104;
// uidesk_data: answers kContentHeight, kContentWidth, kTitleHeight, kStatusHeight, kWorkArea*, kBorderPixel.
inline constexpr uint16_t kDeskMetrics = 2;
// uibench_data: answers kHeight and kWidth of the bench.
inline constexpr uint16_t kBenchSize = 3;
// create_uicon: an icon on the surface kSite; the request is the element's document.
inline constexpr uint16_t kCreateIcon = 4;
// create_uitext: a text on the surface kSite; the request is the element's document.
inline constexpr uint16_t kCreateText = 5;
// create_uicontext: an icon with text on the surface kSite; the request is the element's document.
inline constexpr uint16_t kCreateIconText = 6;
// uidesk_dock_winctrl: docks the window control kInst into the desk (place: TUIContainer::DockControl).
inline constexpr uint16_t kDockIntoDesk = 7;
// uibench_dock_winctrl: docks kInst into the bench, as kDockIntoDesk does.
inline constexpr uint16_t kDockIntoBench = 8;
// The desk's background bitmap: answers kDeskBackground. The bitmap stays the surface's.
inline constexpr uint16_t kDeskBackgroundBitmap = 101;
// The bench's background bitmap: answers kBenchBackground. The bitmap stays the surface's.
inline constexpr uint16_t kBenchBackgroundBitmap = 102;
// set_pagectrl_property: shows the page control's toolbar unless kNoToolbar is not 0.
inline constexpr uint16_t kPageToolbar = 105;
// newpage: appends a page with kCaption and activates it: answers kInst.
inline constexpr uint16_t kNewPage = 201;
// page_dock_winctrl: docks kWctrlInst into the page kPageInst and marks the page with it.
inline constexpr uint16_t kDockIntoPage = 202;
// page_by_winctrl: the first page marked with kWctrlInst: answers kPageInst.
inline constexpr uint16_t kPageOfControl = 203;
// focuspage: activates and focuses the page kPageInst.
inline constexpr uint16_t kFocusPage = 204;
// insertpage: inserts a page with kCaption after the active page and activates it: answers kInst.
inline constexpr uint16_t kInsertPage = 205;
// page_focornew_by_winctrl: focuses kWctrlInst's page, else a new one with it (kMode, kNoTab, kNoBtnClose,
// kCaption): answers kPageInst.
inline constexpr uint16_t kFocusOrNewPage = 206;
// page_visible: shows (kVisible 1) or hides the tab of the first page of that kCaption, else kName.
inline constexpr uint16_t kPageTabVisible = 207;
}  // namespace req

class TUIPlugin : public plinth::TClientPlugin {
 public:
  TUIPlugin();
  ~TUIPlugin() override;
  std::string PluginName() const override { return "uip"; }

  // Each handler answers the request of its number in the table above.
  void REQ_1(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_9(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_10(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_11(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_12(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_103(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_104(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_2(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_3(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_4(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_5(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_6(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_7(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_8(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_101(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_102(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_105(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_201(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_202(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_203(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_204(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_205(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_206(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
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
