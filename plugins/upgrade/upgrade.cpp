#include "upgrade.h"

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "catalogue.h"
#include "common/dialogs.h"
#include "common/eventguard.h"
#include "common/helper.h"
#include "common/inifile.h"
#include "common/route.h"
#include "frm_download.h"
#include "frm_install.h"
#include "frm_upgrade.h"
#include "netstate.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/handles.h"
#include "plinth/modal.h"

namespace upgrade {
namespace {

constexpr const char* kReq3 = "TUpgrade.REQ_3(const req, res: TBSONDocument)";
constexpr const char* kHandleType = "Upgrade.TUpgrade";

std::string Upper(const std::string& s) { return QString::fromStdString(s).toUpper().toStdString(); }

// The folder part of a path, with its trailing separator.
std::string FolderPart(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// A path from a request or a setting: a relative one is taken in the program folder, never
// in the process's current folder. Blank stays as it is.
std::string InProgramFolder(const std::string& path) {
  if (QString::fromStdString(path).trimmed().isEmpty()) return path;
  return common::CombinePath(common::GetAppPath(), path);
}

}  // namespace

TUpgrade::TUpgrade() {
  Handle(req::kCheck, &TUpgrade::REQ_1);
  Handle(req::kDownload, &TUpgrade::REQ_2);
  Handle(req::kOpenApp, &TUpgrade::REQ_3);
  Handle(req::kFreeDownloads, &TUpgrade::REQ_99);
  handle_ = plinth::Handles().Register(this, kHandleType);
  method_ = std::make_unique<TCallBackMethod>(handle_, [this](const plinth::TBSONDocument& doc) { CallBack(doc); });
  dialogTimer_ = std::make_unique<QTimer>();
  dialogTimer_->setInterval(10);
  QObject::connect(dialogTimer_.get(), &QTimer::timeout, dialogTimer_.get(),
                   [this] { common::GuardEvent([this] { ShowUpgradeDialog(); }); });
}

TUpgrade::~TUpgrade() {
  dialogTimer_.reset();
  downloads_.clear();
  dialog_.reset();
  method_.reset();
  plinth::Handles().Release(handle_);
}

void TUpgrade::REQ_1(const plinth::TBSONDocument& req, plinth::TBSONDocument&) {
  if (!IsNetConnected()) return;
  if (!dialog_) {
    dialog_ = std::make_unique<TFrmUpgrade>();
    dialog_->SetOnMainDue([this] { dialogTimer_->start(); });
  }
  const std::string path = common::CombinePath(common::GetAppPath(), req.GetString(keys::kUpFile));
  if (!plinth::FileExists(path)) {
    common::ShowInfo(QString::fromStdString(common::DisplayPath(FolderPart(path))) +
                     QStringLiteral("目录下的升级文件不存在！"));
    // A waiting receiver hears the same, so that its wait ends.
    if (HasReceiver(req)) {
      plinth::TBSONDocument copy(req);
      upgrade::CallBack(copy, TState::Cancelled);
    }
    // Written in its native form, so that a failure names the file as the person knows it.
    const std::string stateFile = common::DisplayPath(InProgramFolder(req.GetString(keys::kStateFile)));
    if (!QString::fromStdString(stateFile).trimmed().isEmpty()) common::ForceDir(FolderPart(stateFile));
    common::IniWriteString(stateFile, "Down", "States", std::to_string(StateCode(TState::Cancelled)));
    return;
  }
  auto item = std::make_unique<TDownload_Upfile>();
  item->path = path;
  item->request.Assign(req);
  dialog_->Enqueue(std::move(item));
}

void TUpgrade::REQ_2(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  if (!IsNetConnected()) return;
  auto download = std::make_unique<TDownload_EXE>();
  download->Request().Assign(req);
  download->SetUrl(req.GetString(keys::kIntelFile));
  download->SetParams(req.GetString(keys::kParams));
  download->SetLocalFile(InProgramFolder(req.GetString(keys::kLocalFile)));
  download->SetSha256(QString::fromStdString(req.GetString(keys::kSha256)).trimmed().toLower().toStdString());
  download->Bar()->SetPictureFile(req.GetString(keys::kImageFile));
  TDownload_EXE* d = download.get();
  downloads_.emplace_back(req.GetString(keys::kDownloadId), std::move(download));
  res.SetInt(keys::kInst, plinth::Handles().Register(d->Bar()));
  d->Start();
}

void TUpgrade::REQ_3(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) {
  const std::string id = std::to_string(req.GetInt(keys::kAppId));
  TCatalogueApp app;
  if (!LookupCatalogueApp(id, app)) throw plinth::EPlugin("应用(%s)不存在！", {id}, kReq3);

  std::string main = common::GetConfigValue("Upgrade", id)->Document().GetString("value");
  if (main.empty()) {
    const std::string installFile = common::GetConfigPath() + "AppInstall.sys";
    std::string path = common::IniSectionExists(installFile, id) ? common::IniReadString(installFile, id, "path") : "";
    std::string description;
    if (!path.empty()) {
      main = common::GetAppPath() + path + "\\main.lua";
      description = common::GetAppPath() + path + "\\Upgrade.txt";
    }
    const bool installed = !path.empty() && plinth::FileExists(main) && plinth::FileExists(description);
    if (installed) {
      const std::string local = Upper(common::IniReadString(description, "upgrade", "ver"));
      if (local != app.ver) {
        // While another request 3 waits, this one starts the application as it is.
        TState state = TState::NothingToDo;
        if (!waiting_ && IsNetConnected()) {
          waiting_ = true;
          try {
            state = UpgradeApp(id, path, app.params);
          } catch (...) {
            waiting_ = false;
            throw;
          }
          waiting_ = false;
        }
        state_ = StateCode(state);
        res.SetBool(keys::kState, state == TState::Done);
        // A failed upgrade does not start the application; any other end starts it as it is.
        if (state == TState::Failed) return;
      }
    } else {
      std::string result;
      if (waiting_) {
        res.SetBool(keys::kState, false);
        return;
      }
      if (IsNetConnected()) {
        waiting_ = true;
        try {
          result = ShowInstallDialog(common::GetDownloadPath() + id + ".exe", app.url, app.params,
                                     "正在下载安装\"" + app.name + "\"", app.sha256);
        } catch (...) {
          waiting_ = false;
          throw;
        }
        waiting_ = false;
      } else {
        common::ShowInfo(QStringLiteral("网络已断开，下载安装失败！"));
      }
      const bool installed = result == InstallResultText(TState::Done);
      res.SetBool(keys::kState, installed);
      if (!installed) return;
      // The installer registers the application.
      path = common::IniReadString(installFile, id, "path");
    }
    if (path.empty()) return;
    main = common::GetAppPath() + path + "\\main.lua";
    common::SetConfigValue("Upgrade", id, main);
  }
  if (!plinth::FileExists(main)) throw plinth::EPlugin("文件(%s)不存在！", {common::DisplayPath(main)}, kReq3);
  common::ExecLuaFile(main);
}

void TUpgrade::REQ_99(const plinth::TBSONDocument&, plinth::TBSONDocument&) { downloads_.clear(); }

void TUpgrade::CallBack(const plinth::TBSONDocument& doc) {
  state_ = doc.GetInt(keys::kResult);
  if (!IsEndState(state_.load()) || !dialogTimer_) return;
  // The wait ends on the user-interface thread, whichever thread the report came from.
  QMetaObject::invokeMethod(
      dialogTimer_.get(),
      [this] {
        if (wait_ && IsEndState(state_.load())) wait_->quit();
      },
      Qt::QueuedConnection);
}

TState TUpgrade::UpgradeApp(const std::string& id, const std::string& path, const std::string& params) {
  auto request = plinth::TakeDataDocument(req::kCheck);
  plinth::TBSONDocument& doc = request->Document();
  doc.SetString(keys::kUpFile, common::GetAppPath() + path + "\\Upgrade.txt");
  doc.SetString(keys::kStateFile, common::GetDownloadPath() + id + ".ini");
  doc.SetString(keys::kParam, params);
  method_->AddTo(doc);
  plinth::TBSONDocument res(doc);
  state_ = StateCode(TState::None);
  REQ_1(doc, res);
  const TState state = WaitForState();
  std::remove(plinth::NativePath(doc.GetString(keys::kStateFile)).c_str());
  return state;
}

TState TUpgrade::WaitForState() {
  // Everything of the user-interface thread goes on meanwhile: the dialog timer and the
  // dialog, the downloads, other requests and window events. The loop sleeps until the
  // call-back with an end state wakes it; a report stored before the wait began (a check
  // that failed at once) counts too.
  while (!IsEndState(state_.load())) {
    QEventLoop loop;
    QEventLoop* outer = std::exchange(wait_, &loop);
    loop.exec();
    wait_ = outer;
  }
  return static_cast<TState>(state_.load());
}

void TUpgrade::ShowUpgradeDialog() {
  dialogTimer_->stop();
  if (!dialog_) return;
  TFrmUpgrade& d = *dialog_;
  d.cxmInfo->clear();
  for (const QString& line : d.ChangeLog()) d.cxmInfo->appendPlainText(line);
  d.cxmInfo->setVerticalScrollBarPolicy(d.cxmInfo->document()->blockCount() > 10 ? Qt::ScrollBarAlwaysOn
                                                                                 : Qt::ScrollBarAlwaysOff);
  d.cxmInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (d.Force() == 1) {
    d.btnDownClick();
    d.btnDown->hide();
  }
  if (!d.isVisible()) plinth::ExecModal(d);
}

}  // namespace upgrade
