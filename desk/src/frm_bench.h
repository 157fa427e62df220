// The bench: the frameless surface in the desk's first page, on which scripts place icons
// and texts and dock plug-in windows over the background picture the settings choose.
#pragma once

#include <memory>
#include <string>

#include "common/frmbase.h"
#include "surface/uicontainer.h"

namespace desk {

class TFrmBench : public common::TFrmBase {
  Q_OBJECT
 public:
  explicit TFrmBench(QWidget* owner = nullptr);
  ~TFrmBench() override;

  // The bench surface (host requests with "site" "bench" act on it).
  surface::TUIContainer* BenchSurface() const { return FWizard ? FWizard->Container() : nullptr; }

  // The background picture chosen from "bench_bg" of the user's settings, else of the
  // system's, below Pictures/: the first that names an existing file, used only when it is
  // a ".png". Empty when the surface keeps its default background.
  static std::string ChooseBackground();

 private:
  void FormCreate();
  void FormDestroy();

  std::unique_ptr<surface::TUIWizard> FWizard;
};

}  // namespace desk
