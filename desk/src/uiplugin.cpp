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

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names and keys compare without regard to case.
bool SameText(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b))
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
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

std::string Location(int number) { return "TUIPlugin.REQ_" + std::to_string(number) + "(const req, res: TBSONDocument)"; }

QString Q(const std::string& s) { return QString::fromStdString(s); }

TFrmDesk& Desk(int number) {
  if (!FrmDesk) throw plinth::EUI("桌面窗口不存在", Location(number));
  return *FrmDesk;
}

common::TUIContainer& DeskSite(int number) {
  common::TUIContainer* surface = Desk(number).DeskSurface();
  if (!surface) throw plinth::EUI("桌面不存在", Location(number));
  return *surface;
}

common::TUIContainer& BenchSite(int number) {
  TFrmDesk& desk = Desk(number);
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

common::TUIContainer& SiteOf(const plinth::TBSONDocument& req, int number) {
  return SameText(req.GetString("site"), "bench") ? BenchSite(number) : DeskSite(number);
}

// A page of the desk's page control.
TTaxTabSheet* PageOf(TTaxPageControl& control, int32_t handle, int number) {
  TTaxTabSheet* page = plinth::Handles().Get<TTaxTabSheet>(handle, "页面");
  if (page->PageControl() != &control)
    throw plinth::EUI("页面(%s)不在桌面的页面控件中", {std::to_string(handle)}, Location(number));
  return page;
}

// A window control that can go into the page: not the page itself nor what holds it.
QWidget* DockableInto(QWidget* page, int32_t handle, int number) {
  QWidget* control = plinth::Handles().Get<QWidget>(handle, "窗口控件");
  if (control == page || control->isAncestorOf(page))
    throw plinth::EUI("窗口控件(%s)不能停靠到它自己之中", {std::to_string(handle)}, Location(number));
  return control;
}

// A form fills the page without frame and is shown; any other control is placed to fill
// the page.
void DockIntoPage(QWidget* control, TTaxTabSheet* page) {
  const bool form = IsForm(control);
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
  Handle(1, &TUIPlugin::REQ_1);
  Handle(9, &TUIPlugin::REQ_9);
  Handle(10, &TUIPlugin::REQ_10);
  Handle(11, &TUIPlugin::REQ_11);
  Handle(12, &TUIPlugin::REQ_12);
  Handle(103, &TUIPlugin::REQ_103);
  Handle(104, &TUIPlugin::REQ_104);
  Handle(2, &TUIPlugin::REQ_2);
  Handle(3, &TUIPlugin::REQ_3);
  Handle(4, &TUIPlugin::REQ_4);
  Handle(5, &TUIPlugin::REQ_5);
  Handle(6, &TUIPlugin::REQ_6);
  Handle(7, &TUIPlugin::REQ_7);
  Handle(8, &TUIPlugin::REQ_8);
  Handle(101, &TUIPlugin::REQ_101);
  Handle(102, &TUIPlugin::REQ_102);
  Handle(105, &TUIPlugin::REQ_105);
  Handle(201, &TUIPlugin::REQ_201);
  Handle(202, &TUIPlugin::REQ_202);
  Handle(203, &TUIPlugin::REQ_203);
  Handle(204, &TUIPlugin::REQ_204);
  Handle(205, &TUIPlugin::REQ_205);
  Handle(206, &TUIPlugin::REQ_206);
  Handle(207, &TUIPlugin::REQ_207);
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
    throw plinth::EPlugin(common::SFileNotExists, {plinth::NativePath(luaFile)}, "TUIPlugin.REQ_103(const req, res: TBSONDocument)");
  RunLuaFile(luaFile);
}

void TUIPlugin::REQ_104(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  const std::string file = common::CombinePath(common::GetAppPath(), req.GetString("fname"));
  common::ShellOpen(file, nullptr, req.GetString("param"));
}

// ---- desk, bench and pages ------------------------------------------------------------

void TUIPlugin::REQ_2(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  const common::TUIContainer& desk = DeskSite(2);
  res.SetInt("content_height", desk.ContentHeight());
  res.SetInt("content_width", desk.ContentWidth());
  res.SetInt("title_height", desk.TitleHeight());
  res.SetInt("status_height", desk.StatusHeight());
  res.SetInt("workarea_height", desk.WorkAreaHeight());
  res.SetInt("workarea_width", desk.WorkAreaWidth());
  res.SetInt("border_pixel", desk.BorderPixel);
}

void TUIPlugin::REQ_3(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  const common::TUIContainer& bench = BenchSite(3);
  res.SetInt("height", bench.height());
  res.SetInt("width", bench.width());
}

void TUIPlugin::REQ_4(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  common::CreateIcon(SiteOf(req, 4), req, true);
}

void TUIPlugin::REQ_5(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  common::CreateText(SiteOf(req, 5), req, true);
}

void TUIPlugin::REQ_6(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  common::CreateIconText(SiteOf(req, 6), req, true);
}

void TUIPlugin::REQ_7(const plinth::TBSONDocument& req, plinth::TBSONDocument&) { DeskSite(7).DockControl(req); }

void TUIPlugin::REQ_8(const plinth::TBSONDocument& req, plinth::TBSONDocument&) { BenchSite(8).DockControl(req); }

void TUIPlugin::REQ_101(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  common::TUIContainer& site = DeskSite(101);
  site.EnsureBackground();  // made on demand, kept from here on
  res.SetInt("desk_bg", plinth::Handles().Register(&site.Background, kBitmapType));
}

void TUIPlugin::REQ_102(const plinth::TBSONDocument&, plinth::TBSONDocument& res) {
  common::TUIContainer& site = BenchSite(102);
  site.EnsureBackground();
  res.SetInt("bench_bg", plinth::Handles().Register(&site.Background, kBitmapType));
}

void TUIPlugin::REQ_105(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  PageCtrlSite(105).SetToolbarVisible(req.GetInt("notoolbar") == 0);
}

void TUIPlugin::REQ_201(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  TTaxPageControl& control = PageCtrlSite(201);
  auto* page = new TTaxTabSheet(&control);
  page->SetCaption(Q(req.GetString("caption")));
  page->SetPageControl(&control);  // appended after the last page and activated
  ShowStripFor(page);
  res.SetInt("inst", plinth::Handles().Register(page));
}

void TUIPlugin::REQ_202(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  TTaxPageControl& control = PageCtrlSite(202);
  TTaxTabSheet* page = PageOf(control, req.GetInt("page_inst"), 202);
  const int32_t handle = req.GetInt("wctrl_inst");
  QWidget* window = DockableInto(page, handle, 202);
  DockIntoPage(window, page);
  page->SetTag(handle);
}

void TUIPlugin::REQ_203(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  const TTaxPageControl& control = PageCtrlSite(203);
  const int32_t handle = req.GetInt("wctrl_inst");
  for (int i = 0; i < control.PageCount(); ++i) {
    if (control.PageAt(i)->Tag() == handle) {
      res.SetInt("page_inst", plinth::Handles().Register(control.PageAt(i)));
      return;
    }
  }
  res.SetInt("page_inst", 0);
}

void TUIPlugin::REQ_204(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  TTaxPageControl& control = PageCtrlSite(204);
  TTaxTabSheet* page = PageOf(control, req.GetInt("page_inst"), 204);
  control.SetActivePage(page);
  page->setFocus();
}

void TUIPlugin::REQ_205(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  TTaxPageControl& control = PageCtrlSite(205);
  TTaxTabSheet* page = control.NewPage(true);
  page->SetCaption(Q(req.GetString("caption")));
  ShowStripFor(page);
  res.SetInt("inst", plinth::Handles().Register(page));
}

void TUIPlugin::REQ_206(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  TTaxPageControl& control = PageCtrlSite(206);
  const int32_t handle = req.GetInt("wctrl_inst");
  for (int i = 0; i < control.PageCount(); ++i) {
    TTaxTabSheet* page = control.PageAt(i);
    if (page->Tag() != handle) continue;
    control.SetActivePage(page);
    page->setFocus();
    res.SetInt("page_inst", plinth::Handles().Register(page));
    return;
  }
  // The control is checked before a page is made for it.
  QWidget* window = DockableInto(&control, handle, 206);
  TTaxTabSheet* page = control.NewPage(req.GetInt("mode") == 1);
  page->SetCaption(Q(req.GetString("caption")));
  page->SetTabVisible(req.GetInt("notab") != 1);
  page->SetBtnCloseVisible(req.GetInt("nobtnclose") != 1);
  control.SetActivePage(page);
  page->setFocus();
  DockIntoPage(window, page);
  page->SetTag(handle);
  res.SetInt("page_inst", plinth::Handles().Register(page));
}

void TUIPlugin::REQ_207(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  TTaxPageControl& control = PageCtrlSite(207);
  const bool visible = req.GetInt("visible") == 1;
  std::function<QString(const TTaxTabSheet*)> key;
  QString wanted;
  if (req.HasItem("caption")) {
    wanted = Q(req.GetString("caption"));
    key = [](const TTaxTabSheet* p) { return p->Caption(); };
  } else if (req.HasItem("name")) {
    wanted = Q(req.GetString("name"));
    key = [](const TTaxTabSheet* p) { return p->objectName(); };
  } else {
    return;
  }
  for (int i = 0; i < control.PageCount(); ++i) {
    TTaxTabSheet* page = control.PageAt(i);
    if (key(page).compare(wanted, Qt::CaseInsensitive) == 0) {
      page->SetTabVisible(visible);  // a hidden active page hands the activation on
      return;
    }
  }
}

}  // namespace desk
