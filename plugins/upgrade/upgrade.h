// Upgrade, the upgrade plug-in (Upgrade.so in the program folder): checks versions against
// signed upgrade descriptions, downloads and installs programs, and installs, upgrades and
// starts catalogue applications.
//
// This header is the plug-in's whole contract: the request table below lists every number
// it answers, what each does, and the document keys it reads and answers. A request
// arrives as a document whose "@ReqCMD" holds the number (a script's "req_id") and runs the
// handler REQ_<number>; the answer starts as a copy of the request, so it also carries the
// request's own keys. The numbers and key texts are what travels: they never change.
//
// Long work reports its end through a call-back (callback.h): a sender that puts kCallInst
// and kRebackMethod into requests 1 and 2 is called, when the work ends, with a copy of its
// request holding kResult, a TState: 3 done, 4 failed, 98 cancelled (or no upgrade
// description), 99 nothing to do (or the server description could not be had).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "callback.h"
#include "plinth/plugin.h"

class QEventLoop;
class QTimer;

namespace upgrade {

// ---- the document keys, as they travel --------------------------------------------------
namespace keys {
inline constexpr const char* kUpFile = "upfile";          // text: an upgrade description, in the program folder
inline constexpr const char* kStateFile = "StateFile";    // text: the state file of a check ([Down] States)
inline constexpr const char* kShowResult = "ShowResult";  // integer: 1 says the outcome of a check that found nothing
inline constexpr const char* kParam = "Param";            // text: an application's parameters; nothing reads it
inline constexpr const char* kIntelFile = "IntelFile";    // text: a program's download address
inline constexpr const char* kParams = "params";          // text: the parameters to start the program with
inline constexpr const char* kLocalFile = "LocalFile";    // text: where the program is kept (program folder)
inline constexpr const char* kSha256 = "sha256";          // text: the program's SHA-256 in hex, when known
inline constexpr const char* kImageFile = "imagefile";    // text: the download bar's picture
inline constexpr const char* kDownloadId = "appid";       // text: the id the download is kept under
inline constexpr const char* kAppId = "app_id";           // integer: a catalogue application's id
inline constexpr const char* kInst = "inst";              // answer, integer: the download bar's handle
inline constexpr const char* kState = "state";            // answer, Boolean: the install or upgrade succeeded
inline constexpr const char* kCallInst = "call_inst";     // integer: the call-back's receiving object
inline constexpr const char* kRebackMethod = "reback_method";  // integer: the call-back's method
inline constexpr const char* kResult = "Result";               // call-back, integer: the end state, a TState
}  // namespace keys

// ---- the request table --------------------------------------------------------------------
namespace req {
// Queues the check of kUpFile (kStateFile, kShowResult, call-back); answers nothing. Offline: does nothing.
inline constexpr uint16_t kCheck = 1;
// Downloads kIntelFile to kLocalFile and runs it (kParams, kSha256, kImageFile, kDownloadId): kInst; offline none.
inline constexpr uint16_t kDownload = 2;
// Opens the catalogue application kAppId, installing or upgrading it first: answers kState when it had to.
inline constexpr uint16_t kOpenApp = 3;
// Frees every download of kDownload; reads and answers nothing.
inline constexpr uint16_t kFreeDownloads = 99;
}  // namespace req

class TFrmUpgrade;
class TDownload_EXE;

class TUpgrade : public plinth::TClientPlugin {
 public:
  TUpgrade();
  ~TUpgrade() override;
  std::string PluginName() const override { return "Upgrade"; }

  // Each handler answers the request of its number in the table above.
  void REQ_1(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_2(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_3(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  void REQ_99(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);

  // Stores the call-back's "Result" as the state; an end state ends the wait of
  // WaitForState. Any thread.
  void CallBack(const plinth::TBSONDocument& doc);
  TState UpgradeApp(const std::string& id, const std::string& path, const std::string& params);
  TState WaitForState();
  // The dialog timer's tick: shows the upgrade dialog with the change log.
  void ShowUpgradeDialog();

  TFrmUpgrade* Dialog() const { return dialog_.get(); }
  // The last "Result" a call-back stored (a TState's number; 0 while waiting).
  int32_t State() const { return state_.load(); }

 private:
  std::unique_ptr<TFrmUpgrade> dialog_;
  std::unique_ptr<QTimer> dialogTimer_;
  std::vector<std::pair<std::string, std::unique_ptr<TDownload_EXE>>> downloads_;
  std::atomic<int32_t> state_{0};
  int32_t handle_ = 0;
  std::unique_ptr<TCallBackMethod> method_;
  bool waiting_ = false;        // a request 3 is waiting for an install or an upgrade
  QEventLoop* wait_ = nullptr;  // the loop of WaitForState, while it runs
};

}  // namespace upgrade
