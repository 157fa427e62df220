/*
 * Serves the requests sent to the host plug-in. The constructor maps each request number to a
 * handler, and each handler reads fields of the request and writes its answer into the response.
 * The handlers reach the desk window through FrmDesk and throw when the desk, its surface, the
 * bench or the page control is missing, naming the request in the error's location. Pages and
 * controls travel as integer handles registered with plinth::Handles. A page's tag records the
 * handle of the control docked in it, which lets later requests find that page again. A
 * case-insensitive key-value store in FNamespaces lasts across requests.
 */
#include "uiplugin.h"

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <functional>
#include <string_view>

#include "common/config.h"
#include "common/consts.h"
#include "common/route.h"
#include "common/uifuncs.h"
#include "common/xmldoc.h"
#include "frm_desk.h"
#include "plinth/ascii.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/handles.h"
#include "surface/uielements.h"
#include "tax_lua.h"

// Trace output of scripts and plug-ins; off unless turned on ("corvane.trace.debug=true").
Q_LOGGING_CATEGORY(lcTrace, "corvane.trace", QtInfoMsg)

namespace desk {

namespace {

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names and keys compare without regard to case.
bool SameText(std::string_view a, std::string_view b) {
  // Plain ASCII texts use a byte-wise comparison; any other text is converted to QString and
  // compared with Qt's case folding.
  if (IsAscii(a) && IsAscii(b)) return plinth::AsciiEqualNoCase(a, b);
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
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

// ---- the desk's parts ----

std::string Location(int number) {
  // Example: number 201 gives "TUIPlugin.REQ_201(const req, res: TBSONDocument)".
  return "TUIPlugin.REQ_" + std::to_string(number) + "(const req, res: TBSONDocument)";
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

TFrmDesk& Desk(int number) {
  // Every site lookup starts here, so a request made while FrmDesk is null raises instead of
  // dereferencing it.
  if (!FrmDesk) throw plinth::EUI("桌面窗口不存在", Location(number));
  return *FrmDesk;
}

surface::TUIContainer& DeskSite(int number) {
  surface::TUIContainer* container = Desk(number).DeskSurface();
  if (!container) throw plinth::EUI("桌面不存在", Location(number));
  return *container;
}

surface::TUIContainer& BenchSite(int number) {
  TFrmDesk& desk = Desk(number);
  // FitBench is called on every bench request, before Bench() is read.
  desk.FitBench();
  TFrmBench* bench = desk.Bench();
  if (!bench || !bench->BenchSurface()) throw plinth::EUI("工作台不存在", Location(number));
  return *bench->BenchSurface();
}

TTaxPageControl& PageCtrlSite(int number) {
  TTaxPageControl* control = Desk(number).PageCtrl();
  if (!control) throw plinth::EUI("页面控件不存在", Location(number));
  return *control;
}

surface::TUIContainer& SiteOf(const plinth::TBSONDocument& req, int number) {
  // A site of "bench", in any case, picks the bench; any other value picks the desk.
  return SameText(req.GetString(keys::kSite), keys::kBench) ? BenchSite(number) : DeskSite(number);
}

// A page of the desk's page control.
TTaxTabSheet* PageOf(TTaxPageControl& control, int32_t handle, int number) {
  TTaxTabSheet* page = plinth::Handles().Get<TTaxTabSheet>(handle, "页面");
  // A page that belongs to some other page control is refused, even when its handle resolves.
  if (page->PageControl() != &control)
    throw plinth::EUI("页面(%s)不在桌面的页面控件中", {std::to_string(handle)}, Location(number));
  return page;
}

// A window control that can go into the page: not the page itself nor what holds it.
QWidget* DockableInto(QWidget* page, int32_t handle, int number) {
  QWidget* control = plinth::Handles().Get<QWidget>(handle, "窗口控件");
  // A control that is the page itself, or that contains it, would become its own ancestor once
  // placed into the page.
  if (control == page || control->isAncestorOf(page))
    throw plinth::EUI("窗口控件(%s)不能停靠到它自己之中", {std::to_string(handle)}, Location(number));
  return control;
}

// A form fills the page without frame and is shown; any other control is placed to fill
// the page.
void DockIntoPage(QWidget* control, TTaxTabSheet* page) {
  const bool form = IsForm(control);
  // The property records on the control whether it was docked as a form.
  control->setProperty(kFormProperty, form);
  if (form)
    common::EmbedForm(control, page);
  else
    common::PlaceControl(control, page, common::TAlign::alClient);
}

// A page with a visible tab brings back a strip that an earlier hidden tab collapsed.
void ShowStripFor(TTaxTabSheet* page) {
  TTaxPageControl* control = page->PageControl();
  if (control && page->TabVisible() && control->TabPanel()->height() == 0) page->SetTabVisible(true);
}

}  // namespace

TUIPlugin::TUIPlugin() {
  Handle(req::kTrace, &TUIPlugin::REQ_1);
  Handle(req::kUnloadPlugin, &TUIPlugin::REQ_9);
  Handle(req::kStore, &TUIPlugin::REQ_10);
  Handle(req::kDeskProperties, &TUIPlugin::REQ_11);
  Handle(req::kCatalogueEntry, &TUIPlugin::REQ_12);
  Handle(req::kRunLuaFile, &TUIPlugin::REQ_103);
  Handle(req::kRunFile, &TUIPlugin::REQ_104);
  Handle(req::kDeskMetrics, &TUIPlugin::REQ_2);
  Handle(req::kBenchSize, &TUIPlugin::REQ_3);
  Handle(req::kCreateIcon, &TUIPlugin::REQ_4);
  Handle(req::kCreateText, &TUIPlugin::REQ_5);
  Handle(req::kCreateIconText, &TUIPlugin::REQ_6);
  Handle(req::kDockIntoDesk, &TUIPlugin::REQ_7);
  Handle(req::kDockIntoBench, &TUIPlugin::REQ_8);
  Handle(req::kDeskBackgroundBitmap, &TUIPlugin::REQ_101);
  Handle(req::kBenchBackgroundBitmap, &TUIPlugin::REQ_102);
  Handle(req::kPageToolbar, &TUIPlugin::REQ_105);
  Handle(req::kNewPage, &TUIPlugin::REQ_201);
  Handle(req::kDockIntoPage, &TUIPlugin::REQ_202);
  Handle(req::kPageOfControl, &TUIPlugin::REQ_203);
  Handle(req::kFocusPage, &TUIPlugin::REQ_204);
  Handle(req::kInsertPage, &TUIPlugin::REQ_205);
  Handle(req::kFocusOrNewPage, &TUIPlugin::REQ_206);
  Handle(req::kPageTabVisible, &TUIPlugin::REQ_207);
}

TUIPlugin::~TUIPlugin() = default;

// A script's log() arrives here as one request per argument.
void TUIPlugin::REQ_1(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  qCDebug(lcTrace).noquote() << "[" + QString::fromStdString(req.GetString(keys::kTag)) + "]"
                             << QString::fromStdString(req.GetString(keys::kMsg));
}

void TUIPlugin::REQ_9(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  // The manager keeps a library whose code is still running until its last request returns.
  plinth::Orvik().UnloadPlugin(req.GetString(keys::kPlugin));
}

void TUIPlugin::REQ_10(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  const std::string method = req.GetString(keys::kMethod);
  const std::string name = req.GetString(keys::kNamespace);
  const std::string key = req.GetString(keys::kKey);
  // A request with an empty method, namespace or key changes nothing and answers nothing.
  if (method.empty() || name.empty() || key.empty()) return;

  auto ns =
      std::find_if(FNamespaces.begin(), FNamespaces.end(), [&](const TNamespace& n) { return SameText(n.name, name); });
  if (ns == FNamespaces.end()) {
    FNamespaces.push_back({name, {}});
    ns = std::prev(FNamespaces.end());
  }
  auto& entries = ns->entries;
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return SameText(e.first, key); });

  // get answers with the key as given and its value, empty when absent; set stores or replaces the
  // value; any other method removes the key.
  if (SameText(method, keys::kGet)) {
    res.SetString(keys::kKey, key);
    res.SetString(keys::kValue, entry == entries.end() ? std::string() : entry->second);
  } else if (SameText(method, keys::kSet)) {
    std::string value = req.GetString(keys::kValue);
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
  // Both values are read from the system configuration on every request; nothing is cached here.
  res.SetInt(keys::kType, common::SysConfig().ReadInteger("app_type"));
  res.SetString(keys::kTitle, common::SysConfig().ReadString("app_title"));
}

void TUIPlugin::REQ_12(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  const std::string issueFile = common::GetIssueFile();
  // Without the issue file, the answer stays empty.
  if (!plinth::FileExists(issueFile)) return;
  const std::string id = req.GetString(keys::kId);
  const common::TXmlDocument catalogue = common::TXmlDocument::LoadFromFile(issueFile);

  common::TXmlElement entry;
  const common::TXmlElement root = catalogue.Root();
  // The root counts as the entry when it is itself an app with that id, because FindApp looks only
  // at the elements below its node.
  if (root && SameText(root.Name(), "app") && root.HasAttribute("id") && SameText(root.Attribute("id"), id))
    entry = root;
  else if (root)
    entry = FindApp(root, id);
  if (!entry) return;
  // Every attribute in kCatalogueAttributes is answered from the entry that was found.
  for (const char* attribute : keys::kCatalogueAttributes) res.SetString(attribute, entry.Attribute(attribute));
}

void TUIPlugin::REQ_103(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  const std::string luaFile = req.GetString(keys::kLuaFile);
  // The path arrives already resolved by the script side (the luaf key); a missing file raises
  // here rather than reaching DoFile's logged load error.
  if (!plinth::FileExists(luaFile))
    throw plinth::EPlugin(common::SFileNotExists, {plinth::NativePath(luaFile)},
                          "TUIPlugin.REQ_103(const req, res: TBSONDocument)");
  // The file runs in the same Lua state, nested inside the script that asked for it; DoFile keeps
  // the outer run's pending exception apart.
  RunLuaFile(luaFile);
}

void TUIPlugin::REQ_104(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  // The file name is joined to the program folder and opened by the shell with the given
  // parameters.
  const std::string file = common::CombinePath(common::GetAppPath(), req.GetString(keys::kFileName));
  common::ShellOpen(file, nullptr, req.GetString(keys::kParam));
}

// ---- desk, bench and pages ------------------------------------------------------------

void TUIPlugin::REQ_2(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  const surface::TUIContainer& desk = DeskSite(2);
  res.SetInt(keys::kContentHeight, desk.ContentHeight());
  res.SetInt(keys::kContentWidth, desk.ContentWidth());
  res.SetInt(keys::kTitleHeight, desk.TitleHeight());
  res.SetInt(keys::kStatusHeight, desk.StatusHeight());
  res.SetInt(keys::kWorkAreaHeight, desk.WorkAreaHeight());
  res.SetInt(keys::kWorkAreaWidth, desk.WorkAreaWidth());
  // BorderPixel is read as a field, not through an accessor.
  res.SetInt(keys::kBorderPixel, desk.BorderPixel);
}

void TUIPlugin::REQ_3(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  const surface::TUIContainer& bench = BenchSite(3);
  res.SetInt(keys::kHeight, bench.height());
  res.SetInt(keys::kWidth, bench.width());
}

void TUIPlugin::REQ_4(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  // The site field chooses the desk or the bench, and the element is built from the request's own
  // fields.
  surface::CreateIcon(SiteOf(req, 4), req, true);
}

void TUIPlugin::REQ_5(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  surface::CreateText(SiteOf(req, 5), req, true);
}

void TUIPlugin::REQ_6(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  surface::CreateIconText(SiteOf(req, 6), req, true);
}

void TUIPlugin::REQ_7(const plinth::TBSONDocument& req, plinth::TBSONDocument&) { DeskSite(7).DockControl(req); }

void TUIPlugin::REQ_8(const plinth::TBSONDocument& req, plinth::TBSONDocument&) { BenchSite(8).DockControl(req); }

void TUIPlugin::REQ_101(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  surface::TUIContainer& site = DeskSite(101);
  site.EnsureBackground();  // made on demand, kept from here on
  // The background is registered on every request, as a bitmap handle that points at the
  // container's own member.
  res.SetInt(keys::kDeskBackground, plinth::Handles().Register(&site.Background, kBitmapType));
}

void TUIPlugin::REQ_102(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  surface::TUIContainer& site = BenchSite(102);
  site.EnsureBackground();
  res.SetInt(keys::kBenchBackground, plinth::Handles().Register(&site.Background, kBitmapType));
}

void TUIPlugin::REQ_105(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  // A zero kNoToolbar shows the toolbar, and any other value hides it.
  PageCtrlSite(105).SetToolbarVisible(req.GetInt(keys::kNoToolbar) == 0);
}

void TUIPlugin::REQ_201(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  TTaxPageControl& control = PageCtrlSite(201);
  auto* page = new TTaxTabSheet(&control);
  page->SetCaption(Q(req.GetString(keys::kCaption)));
  page->SetPageControl(&control);  // appended after the last page and activated
  ShowStripFor(page);
  // The new page's handle is the answer, under kInst.
  res.SetInt(keys::kInst, plinth::Handles().Register(page));
}

void TUIPlugin::REQ_202(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  TTaxPageControl& control = PageCtrlSite(202);
  TTaxTabSheet* page = PageOf(control, req.GetInt(keys::kPageInst), 202);
  const int32_t handle = req.GetInt(keys::kWctrlInst);
  QWidget* window = DockableInto(page, handle, 202);
  DockIntoPage(window, page);
  // The tag records the docked control's handle; REQ_203 and REQ_206 find pages by it.
  page->SetTag(handle);
}

void TUIPlugin::REQ_203(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  const TTaxPageControl& control = PageCtrlSite(203);
  const int32_t handle = req.GetInt(keys::kWctrlInst);
  // The pages are searched in order, and the first page tagged with the handle wins.
  for (int i = 0; i < control.PageCount(); ++i) {
    if (control.PageAt(i)->Tag() == handle) {
      res.SetInt(keys::kPageInst, plinth::Handles().Register(control.PageAt(i)));
      return;
    }
  }
  // A handle that no page carries is answered with the page handle 0.
  res.SetInt(keys::kPageInst, 0);
}

void TUIPlugin::REQ_204(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  TTaxPageControl& control = PageCtrlSite(204);
  TTaxTabSheet* page = PageOf(control, req.GetInt(keys::kPageInst), 204);
  control.SetActivePage(page);
  page->setFocus();
}

void TUIPlugin::REQ_205(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  TTaxPageControl& control = PageCtrlSite(205);
  TTaxTabSheet* page = control.NewPage(true);
  page->SetCaption(Q(req.GetString(keys::kCaption)));
  ShowStripFor(page);
  res.SetInt(keys::kInst, plinth::Handles().Register(page));
}

void TUIPlugin::REQ_206(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  TTaxPageControl& control = PageCtrlSite(206);
  const int32_t handle = req.GetInt(keys::kWctrlInst);
  // A page that already holds the control is activated and returned, so the same control is not
  // docked twice.
  for (int i = 0; i < control.PageCount(); ++i) {
    TTaxTabSheet* page = control.PageAt(i);
    if (page->Tag() != handle) continue;
    control.SetActivePage(page);
    page->setFocus();
    res.SetInt(keys::kPageInst, plinth::Handles().Register(page));
    return;
  }
  // The control is checked before a page is made for it.
  QWidget* window = DockableInto(&control, handle, 206);
  // A kMode of 1 is passed to NewPage as true. A kNoTab or kNoBtnClose of 1 hides the tab or the
  // close button, and any other value shows it.
  TTaxTabSheet* page = control.NewPage(req.GetInt(keys::kMode) == 1);
  page->SetCaption(Q(req.GetString(keys::kCaption)));
  page->SetTabVisible(req.GetInt(keys::kNoTab) != 1);
  page->SetBtnCloseVisible(req.GetInt(keys::kNoBtnClose) != 1);
  control.SetActivePage(page);
  page->setFocus();
  // The control is docked after the page is activated, then tagged, so that the next request with
  // this handle finds this page.
  DockIntoPage(window, page);
  page->SetTag(handle);
  res.SetInt(keys::kPageInst, plinth::Handles().Register(page));
}

void TUIPlugin::REQ_207(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  TTaxPageControl& control = PageCtrlSite(207);
  // Only 1 shows the tab; any other value hides it.
  const bool visible = req.GetInt(keys::kVisible) == 1;
  std::function<QString(const TTaxTabSheet*)> key;
  QString wanted;
  // The caption takes precedence over the name, and a request with neither does nothing.
  if (req.HasItem(keys::kCaption)) {
    wanted = Q(req.GetString(keys::kCaption));
    key = [](const TTaxTabSheet* p) { return p->Caption(); };
  } else if (req.HasItem(keys::kName)) {
    wanted = Q(req.GetString(keys::kName));
    key = [](const TTaxTabSheet* p) { return p->objectName(); };
  } else {
    return;
  }
  for (int i = 0; i < control.PageCount(); ++i) {
    TTaxTabSheet* page = control.PageAt(i);
    // Only the first page whose caption or object name matches, without regard to case, is
    // changed; later matches are left as they are.
    if (key(page).compare(wanted, Qt::CaseInsensitive) == 0) {
      page->SetTabVisible(visible);  // a hidden active page hands the activation on
      return;
    }
  }
}

}  // namespace desk
