// LarkSpanLogLib.CSendLog: takes the usage records as JSON texts. With a collector address
// in the settings it posts each text there over HTTPS (certificates verified, the settings'
// CA file added); without one it appends each text as one line to Log/Outbox.jsonl in the
// program folder. Status texts: "#00" accepted, "#01" the hand-over was already
// completed, "#02" network failure, "#03" data refused, "#04" the transfer could not be set
// up, "#06" the server could not be reached.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "automation/larkspanlog.h"
#include "module.h"
#include "netload.h"
#include "plinth/fd.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"
#include "plinth/lock.h"
#include "settings.h"

Q_LOGGING_CATEGORY(lcSendLog, "corvane.standins.sendlog", QtInfoMsg)

namespace standins {
namespace {

using LarkSpanLogLib::ICSendLog;

// How long a hand-over waits for another writer of the outbox (the channels worker's thread,
// never the window's).
constexpr int kOutboxWaitMs = 2000;

// Appends one line under the outbox's lock (plinth/lock.h: the outbox is this account's, mode
// 0600, and its own lock file); a line that cannot be written whole is taken back, so the
// outbox never holds a broken line. Only a regular file is written: the outbox is opened
// without waiting and without following a link, so a named pipe there never blocks, and
// anything else is refused and logged. Another writer is waited for a bounded time; a lock
// still held then is no acceptance, and the text is offered again with the next hand-over.
// The lock is held for the one write: several logging objects, in this process or others,
// append to one outbox side by side.
bool AppendLine(const std::string& line) {
  const std::string path = plinth::NativePath(plinth::ProgramDir() + "Log/Outbox.jsonl");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  plinth::TFileLock lock;
  const plinth::TLockResult taken = lock.Take(path, {.open = plinth::kOpenAppend, .waitMs = kOutboxWaitMs});
  if (taken.state != plinth::TLockState::Taken) {
    qCWarning(lcSendLog).noquote() << "cannot write the outbox" << QString::fromStdString(path) << ":"
                                   << QString::fromStdString(plinth::LockCause(taken));
    return false;
  }
  struct stat st {};
  bool ok = false;
  if (::fstat(lock.Fd(), &st) == 0) {
    const std::string text = line + "\n";
    ok = plinth::WriteAll(lock.Fd(), text.data(), text.size()) == 0;
    if (!ok) (void)::ftruncate(lock.Fd(), st.st_size);
  }
  return ok;
}

// The collector setting of Config/Standins.json for one logging object: read again only when
// the file has changed since it was last read, so that a batch of texts looks at the file
// once a text instead of reading it.
class TCollectorSetting {
 public:
  std::string Get() {
    struct stat st {};
    const bool present = ::stat(path_.c_str(), &st) == 0;
    const TStamp now = present ? TStamp{true,
                                        st.st_ino,
                                        st.st_size,
                                        st.st_mtim.tv_sec,
                                        st.st_mtim.tv_nsec,
                                        st.st_ctim.tv_sec,
                                        st.st_ctim.tv_nsec}
                               : TStamp{};
    if (!read_ || !(now == stamp_)) {
      value_ = SettingText("collector");
      stamp_ = now;
      read_ = true;
    }
    return value_;
  }

 private:
  struct TStamp {
    bool present = false;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0, modifiedNs = 0, changed = 0, changedNs = 0;
    bool operator==(const TStamp&) const = default;
  };
  const std::string path_ = plinth::NativePath(plinth::ProgramDir() + "Config/Standins.json");
  bool read_ = false;
  TStamp stamp_;
  std::string value_;
};

// Posts the text to the collector and answers the status code. Only https is used; a
// redirect is the collector's answer (not followed: a moved collector gets none of the text).
std::string Post(const std::string& collector, const std::string& json) {
  if (::strncasecmp(collector.c_str(), "https://", 8) != 0) return "#06";
  const TNetCalls* net = NetCalls();
  if (!net) return "#04";
  const std::string ca = SettingPath("ca_file");
  const StandinsPost post{collector.c_str(), json.data(), json.size(), ca.c_str()};
  StandinsPostAnswer answer{};
  net->post(&post, &answer);
  return std::string(answer.status, strnlen(answer.status, sizeof answer.status));
}

class SendLog final : public ServerObject<SendLog, ICSendLog> {
 public:
  SendLog() : ServerObject(&StandinsModule()) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"SendData", 1, kMethod, {In("Data", ParamType::Text)}}, &SendLog::SendDataCall},
        {{"CanSend", 2, kMethod | kGet, {}}, &SendLog::CanSendCall},
        {{"SetSendComplete", 3, kMethod, {}}, &SendLog::SetSendCompleteCall},
    };
    return members;
  }

  HRESULT SendData(const std::string& json, std::string* status) override {
    if (!status) return E_POINTER;
    try {
      *status = Send(json);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT CanSend(bool* ready) override {
    if (!ready) return E_POINTER;
    *ready = !complete_;
    return S_OK;
  }
  HRESULT SetSendComplete() override {
    Complete();
    return S_OK;
  }

 private:
  std::string Send(const std::string& text) {
    if (complete_) return "#01";
    // A text without white space is compact already: it is checked, not rebuilt.
    const bool compact = text.find_first_of(" \t\r\n") == std::string::npos;
    nlohmann::ordered_json json;
    if (compact) {
      if (!nlohmann::ordered_json::accept(text)) return "#03";
    } else {
      json = nlohmann::ordered_json::parse(text, nullptr, false);
      if (json.is_discarded()) return "#03";
    }
    const std::string collector = collector_.Get();
    if (collector.empty()) return AppendLine(compact ? text : json.dump()) ? "#00" : "#02";
    return Post(collector, text);
  }

  Variant SendDataCall(CallArgs& a) { return Send(a.Text(0)); }
  Variant CanSendCall(CallArgs&) { return !complete_; }
  Variant SetSendCompleteCall(CallArgs&) {
    Complete();
    return {};
  }
  void Complete() { complete_ = true; }

  bool complete_ = false;
  TCollectorSetting collector_;
};

}  // namespace

IDispatch* NewSendLog() { return MakeObject<SendLog>().Detach(); }

}  // namespace standins
