// The upgrade plug-in object: installs catalogue applications, keeps them current and
// starts them.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "callback.h"
#include "plinth/plugin.h"

class QTimer;

namespace upgrade {

class TFrmUpgrade;
class TDownload_EXE;

class TUpgrade : public plinth::TClientPlugin {
 public:
  TUpgrade();
  ~TUpgrade() override;
  std::string PluginName() const override { return "Upgrade"; }

  // Queues the version check of an upgrade description ("upfile", "StateFile").
  void REQ_1(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Starts a program download and answers its download bar as "inst".
  void REQ_2(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Opens the catalogue application "app_id", installing or upgrading it first when needed.
  void REQ_3(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);
  // Frees the program downloads of request 2.
  void REQ_99(const plinth::TBSONDocument& req, plinth::TBSONDocument& res);

  // Stores the call-back's "Result" as the state.
  void CallBack(const plinth::TBSONDocument& doc);
  int UpgradeApp(const std::string& id, const std::string& path, const std::string& params);
  int WaitForState();
  // The dialog timer's tick: shows the upgrade dialog with the change log.
  void ShowUpgradeDialog();

  TFrmUpgrade* Dialog() const { return dialog_.get(); }
  int State() const { return state_.load(); }

 private:
  std::unique_ptr<TFrmUpgrade> dialog_;
  std::unique_ptr<QTimer> dialogTimer_;
  std::vector<std::pair<std::string, std::unique_ptr<TDownload_EXE>>> downloads_;
  std::atomic<int32_t> state_{0};
  int32_t handle_ = 0;
  std::unique_ptr<TCallBackMethod> method_;
  bool waiting_ = false;  // a request 3 is waiting for an install or an upgrade
};

}  // namespace upgrade
