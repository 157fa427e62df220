#include "uiplugin.h"

namespace desk {

TUIPlugin::TUIPlugin() = default;

TUIPlugin::~TUIPlugin() = default;

}  // namespace desk
