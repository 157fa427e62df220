// The recording plug-in library: appends one line per request to the file named by the
// environment variable RECORDER_LOG.
#include <cstdlib>
#include <fstream>

#include "recorder.h"

namespace {

class TRecorderPlugin : public recorder::TRecorder {
 public:
  TRecorderPlugin()
      : TRecorder("lib", [](const std::string& line) {
          if (const char* f = std::getenv("RECORDER_LOG")) std::ofstream(f, std::ios::app) << line << "\n";
        }) {}
};

}  // namespace

CORVANE_PLUGIN(TRecorderPlugin)
