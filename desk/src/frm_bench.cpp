#include "frm_bench.h"

#include <strings.h>

#include "common/config.h"
#include "common/route.h"
#include "common/uifuncs.h"
#include "plinth/files.h"

namespace desk {

namespace {

bool HasPngExtension(const std::string& fileName) {
  const size_t dot = fileName.find_last_of('.');
  const size_t slash = fileName.find_last_of("/\\:");
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return false;
  return strcasecmp(fileName.c_str() + dot, ".png") == 0;
}

}  // namespace

TFrmBench::TFrmBench(QWidget* owner) : common::TFrmBase(owner) {
  setObjectName("FrmBench");
  setWindowTitle("工作台");
  FormCreate();
}

TFrmBench::~TFrmBench() { FormDestroy(); }

std::string TFrmBench::ChooseBackground() {
  std::string file = common::CombinePath(common::GetPicturesPath(), common::UserConfig().ReadString("bench_bg"));
  if (!plinth::FileExists(file)) {
    file = common::CombinePath(common::GetPicturesPath(), common::SysConfig().ReadString("bench_bg"));
    if (!plinth::FileExists(file)) return {};
  }
  // The system's picture is not tried when the user's exists but is no PNG.
  return HasPngExtension(file) ? file : std::string();
}

void TFrmBench::FormCreate() {
  FWizard = std::make_unique<surface::TUIWizard>();
  surface::TUIContainer* container = FWizard->Container();
  common::PlaceControl(container, this, common::TAlign::alClient);
  // From its next layout on the surface is all work area, without frame.
  container->ShowTitle = false;
  container->ShowStatus = false;
  container->ShowBorder = false;

  const std::string background = ChooseBackground();
  if (!background.empty()) container->SetBackgroundFile(background);
}

void TFrmBench::FormDestroy() {
  // The surface goes with its elements and whatever is docked on it.
  FWizard.reset();
}

}  // namespace desk
