#include "beaconry/plugin_beaconry.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "automation/larkspanlog.h"
#include "automation/object.h"
#include "beaconry/handover.h"
#include "beaconry/records.h"
#include "common/dialogs.h"
#include "common/helper.h"
#include "plinth/ascii.h"
#include "plinth/files.h"
#include "plinth/filewrite.h"

namespace beaconry {
namespace {

using common::TXmlDocument;
using common::TXmlElement;
using plinth::TBSONDocument;

// The record file's declared encoding for files the plug-in starts.
constexpr const char* kRecordEncoding = "gb2312";

// The status codes of the logging component that are written to the monthly log.
struct TStatusText {
  const char* code;
  const char* text;
};
constexpr std::array<TStatusText, 6> kStatusTexts = {{
    {"#01", "功能统计：已经调用SetSendComplete"},
    {"#02", "功能统计：网络异常"},
    {"#03", "功能统计：发送的数据不对"},
    {"#04", "功能统计：InternetOpen"},
    {"#05", "功能统计：HttpQueryInfo"},
    {"#06", "功能统计：连接服务器时网络异常"},
}};
constexpr const char* kAccepted = "#00";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool BlankText(const std::string& text) {
  for (char c : text)
    if (!IsBlank(c)) return false;
  return true;
}

// A supplied text; blank becomes "0".
std::string OrZero(std::string text) { return BlankText(text) ? std::string("0") : text; }

// The attribute read as an integer; 0 when missing or no number.
long long CountOf(const TXmlElement& function) {
  const std::string text = function.Attribute("FOperationCount");
  long long value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last ? value : 0;
}

void AddFunction(TXmlElement day, const std::string& key) {
  TXmlElement function = day.AppendChild("FFunctions");
  function.SetAttribute("FFunctionKey", key);
  function.SetAttribute("FOperationCount", "1");
}

void AddDay(TXmlElement record, const std::string& today, const std::string& key) {
  TXmlElement day = record.AppendChild("FOperationDays");
  day.SetAttribute("FOperationDay", today);
  AddFunction(day, key);
}

// Counts the use in an existing user record.
void CountInRecord(TXmlElement record, const std::string& today, const std::string& key) {
  for (const TXmlElement& day : record.Children()) {
    if (day.Name() != "FOperationDays" || day.Attribute("FOperationDay") != today) continue;
    for (TXmlElement function : day.Children()) {
      if (function.Name() != "FFunctions" || function.Attribute("FFunctionKey") != key) continue;
      function.SetAttribute("FOperationCount", std::to_string(CountOf(function) + 1));
      return;
    }
    AddFunction(day, key);
    return;
  }
  AddDay(record, today, key);
}

// A logging component object that takes data now; null when it does not (nothing is logged).
automation::ComPtr<LarkSpanLogLib::ICSendLog> ReadyComponent() {
  auto sendLog = automation::CreateInterface<LarkSpanLogLib::ICSendLog>(LarkSpanLogLib::CLSID_CSendLog);
  bool ready = false;
  automation::Check(sendLog->CanSend(&ready));
  return ready ? sendLog : nullptr;
}

bool Writable(const std::string& encoding) {
  const std::string e = plinth::AsciiLowered(encoding);
  return e == "gb2312" || e == "gbk" || e == "gb18030" || e == "utf-8" || e == "utf8";
}

}  // namespace

TPluginBeaconry::TPluginBeaconry() : recordFileName_(kFirstRecordFile) {
  Handle(req::kOpenForum, &TPluginBeaconry::REQ_1);
  Handle(req::kNothing, &TPluginBeaconry::REQ_101);
  Handle(req::kReport, &TPluginBeaconry::REQ_301);
}

TPluginBeaconry::~TPluginBeaconry() {
  // The worker runs this object's code: it must have ended before anything here goes.
  worker_.reset();
}

void TPluginBeaconry::REQ_1(const TBSONDocument&, TBSONDocument&) {
  plinth::DataDocumentPtr answer;
  // The setting and the answer key are the login plug-in's (plugins/login/plugin.h:
  // portway::nodes::kForum, portway::keys::kErrMsg); plug-ins do not include each other.
  common::OpenUrlNode("forum_addr", answer);
  // The login plug-in says itself when its token login fails or no browser starts; the
  // other failures it answers are said here.
  if (!answer) return;
  const std::string error = answer->Document().GetString("ErrMsg");
  if (!error.empty()) common::ShowError(QStringLiteral("无法打开财税论坛：") + QString::fromStdString(error));
}

void TPluginBeaconry::REQ_101(const TBSONDocument&, TBSONDocument&) {}

void TPluginBeaconry::REQ_301(const TBSONDocument& req, TBSONDocument&) { GetWorker().Enqueue(req); }

TChanThrd& TPluginBeaconry::GetWorker() {
  if (!worker_) worker_ = std::make_unique<TChanThrd>([this](TBSONDocument& report) { ProcessReport(report); });
  return *worker_;
}

void TPluginBeaconry::ProcessReport(TBSONDocument& report) {
  for (const char* name : {keys::kFProductID, keys::kFProductVer, keys::kFFunctionKey})
    if (BlankText(report.GetString(name))) report.SetString(name, "0");
  report.SetString(keys::kFAccountName, "0");
  report.SetString(keys::kFAccountUser, "0");
  KeepUse(report, Now());
  while (!kept_.empty()) {
    saved_ = false;
    try {
      RecordUse(kept_.front().report, kept_.front().when);
    } catch (...) {
      // Not written: it stays first in line, and the ones behind it wait with it.
      if (saved_) kept_.pop_front();
      TrimKeptUses();
      throw;
    }
    kept_.pop_front();
  }
  dropLogged_ = false;
  SendAll();
}

void TPluginBeaconry::KeepUse(const TBSONDocument& report, std::chrono::local_seconds when) {
  TKeptUse use{TBSONDocument(), when};
  use.report.Assign(report);
  kept_.push_back(std::move(use));
}

void TPluginBeaconry::TrimKeptUses() noexcept {
  if (kept_.size() <= kMaxKeptUses) return;
  while (kept_.size() > kMaxKeptUses) kept_.pop_front();
  if (dropLogged_) return;
  dropLogged_ = true;
  try {
    LogText("功能统计：记录文件无法写入，保留的使用记录已达" + std::to_string(kMaxKeptUses) + "条，最早的记录被丢弃");
  } catch (...) {
  }
}

TXmlElement TPluginBeaconry::FindUserRecord(const TXmlDocument& document, const std::string& userName) {
  const TXmlElement record = document.Root().FirstChild("Data");
  if (!record) return {};
  for (const TXmlElement& child : record.Children())
    if (child.Name() == "FLKUser" && child.Text() == userName) return record;
  return {};
}

void TPluginBeaconry::RecordUse(const TBSONDocument& report) { RecordUse(report, Now()); }

void TPluginBeaconry::RecordUse(const TBSONDocument& report, std::chrono::local_seconds when) {
  TXmlDocument document("Behavior", kRecordEncoding);
  const std::string logName = report.GetString(keys::kLogName);
  const std::string userName = logName.empty() ? std::string("0") : logName;
  const std::string key = report.GetString(keys::kFFunctionKey);
  const std::string today = DateText(when);
  // No source supplies these two texts; blank ones are written as "0".
  const std::string regNo = OrZero({});
  const std::string additionalInfo = OrZero({});

  const std::string folder = GetRecordPath();
  // Read, changed and written back with no other process in between.
  const TRecordLock lock(folder);
  TXmlElement record;
  // A named pipe or the like under the record name would block or mislead: it is set aside
  // like a damaged file, and the uses go on in a new file of that name.
  if (ForeignEntry(folder + recordFileName_)) SetAside(folder + recordFileName_, TAside::kDamaged, kForeignEntryReason);
  const std::int64_t size = FileSize(folder + recordFileName_);
  std::string bytes;
  int readError = 0;
  if (size >= 0 && size < kRecordRotateSize) readError = ReadRecordFile(folder + recordFileName_, bytes);
  if (size >= kRecordRotateSize) {
    // The full file stays for delivery; the uses go on in a new, time-stamped file.
    recordFileName_ = RotatedName(folder, Now());
  } else if (size >= 0 && readError == 0) {
    const std::string file = folder + recordFileName_;
    try {
      document = TXmlDocument::Parse(bytes, TXmlDocument::kDefaultMaxSize, file);
      record = FindUserRecord(document, userName);
    } catch (const common::EXmlError& e) {
      // One damaged file must not stop every later count: it is set aside and the use
      // is counted in a new file of the same name.
      SetAside(file, TAside::kDamaged, e.what());
      document = TXmlDocument("Behavior", kRecordEncoding);
      record = {};
    }
    if (!Writable(document.Encoding())) document.SetEncoding(kRecordEncoding);
  } else if (size >= 0 && readError != ENOENT) {
    // A file that cannot be read keeps its uses for a later run: it is set aside (or, when
    // even that fails, left where it is), and the uses go on in a fresh file.
    const std::string file = folder + recordFileName_;
    const bool aside = readError == plinth::kNotRegularFile
                           ? !SetAside(file, TAside::kDamaged, kForeignEntryReason).empty()
                           : !SetAside(file, TAside::kUnreadable, std::strerror(readError)).empty();
    if (!aside) recordFileName_ = RotatedName(folder, Now());
  }

  auto save = [&] {
    plinth::ReplaceFile(folder + recordFileName_, document.Serialize(common::TXmlFormat::Readable));
    saved_ = true;
  };
  try {
    if (record) {
      CountInRecord(record, today, key);
    } else {
      TXmlElement data = document.Root().AppendChild("Data");
      const std::pair<const char*, std::string> fields[] = {
          {"FProductID", std::to_string(report.GetValue(keys::kFProductID).AsInteger())},
          {"FProductVer", report.GetString(keys::kFProductVer)},
          {"FProductRegNO", regNo},
          {"FAccountName", report.GetString(keys::kFAccountName)},
          {"FAccountUser", report.GetString(keys::kFAccountUser)},
          {"FLKUser", userName},
          {"FAdditionalInfo", additionalInfo},
      };
      for (const auto& [name, value] : fields) data.AppendChild(name).SetText(value);
      AddDay(data, today, key);
    }
  } catch (...) {
    save();
    throw;
  }
  save();
}

bool TPluginBeaconry::SendFile(const std::string& fileName) {
  const std::string path = plinth::NativePath(fileName);
  const size_t slash = path.rfind('/');
  const TRecordFolder folder(slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1));
  const std::vector<std::string> names{path.substr(slash + 1)};
  auto sendLog = ReadyComponent();
  if (!sendLog) return false;
  size_t next = 0;
  std::vector<TSending> batch = TakeBatch(folder, names, next);
  return SendBatch(folder, *sendLog.Get(), batch).accepted == 1;
}

void TPluginBeaconry::SendAll() {
  const TRecordFolder folder(GetRecordPath());
  // Files the component accepted, left by an end that came before their deletion: done.
  RemoveSent(folder);
  // Files whose hand-over ended without the component's acceptance on record go first, then
  // (once a run) the files that could not be read before, then the record files.
  std::vector<std::string> names, files;
  auto offer = [&](const std::string& mask) {
    ListFiles(files, folder.Path() + mask);
    for (const std::string& file : files) {
      std::string name = file.substr(file.rfind('/') + 1);
      if (!passedOver_.count(name)) names.push_back(std::move(name));
    }
  };
  offer(std::string("*") + kSendingEnd);
  if (!asideOffered_) offer(std::string("*") + kUnreadableEnd);
  offer("*.xml");
  for (size_t next = 0; next < names.size();) {
    if (plinth::CancelRequested()) return;
    // The files are taken only when the component takes data: otherwise they stay as they are.
    auto sendLog = ReadyComponent();
    if (!sendLog) return;
    std::vector<TSending> batch = TakeBatch(folder, names, next);
    if (!SendBatch(folder, *sendLog.Get(), batch).goOn) return;
    // Reports that came meanwhile are counted first; the rest follows after them.
    if (next < names.size() && TChanThrd::ReportsWaiting()) return;
  }
  asideOffered_ = true;
}

std::vector<TSending> TPluginBeaconry::TakeBatch(const TRecordFolder& folder, const std::vector<std::string>& names,
                                                 size_t& next) {
  std::vector<TSending> batch;
  batch.reserve(std::min(kBatchSize, names.size() - next));
  const TRecordLock lock(folder.Path());
  while (next < names.size() && batch.size() < kBatchSize && !plinth::CancelRequested()) {
    const std::string& name = names[next++];
    const std::string path = folder.Path() + name;
    TSending sending;
    int error = 0;
    switch (TakeForSending(folder, name, sending, error)) {
      case TTake::kTaken: batch.push_back(std::move(sending)); break;
      case TTake::kPassed: break;
      case TTake::kForeign:
        if (SetAside(path, TAside::kDamaged, kForeignEntryReason).empty()) PassOver(name, {});
        break;
      case TTake::kUnreadable:
        // Set aside for a later run, unless it is one that was set aside already.
        if (name.ends_with(kUnreadableEnd))
          PassOver(name, "功能统计：文件(" + path + ")仍无法读取: " + std::strerror(error));
        else if (SetAside(path, TAside::kUnreadable, std::strerror(error)).empty())
          PassOver(name, {});
        break;
      case TTake::kNotRenamed:
        PassOver(name, "功能统计：文件(" + path + ")无法改名，本次运行不再发送: " + std::strerror(error));
        break;
    }
  }
  return batch;
}

TPluginBeaconry::TBatchEnd TPluginBeaconry::SendBatch(const TRecordFolder& folder, LarkSpanLogLib::ICSendLog& sendLog,
                                                      std::vector<TSending>& batch) {
  TBatchEnd end;
  TSending* const last = batch.data() + batch.size();
  // The component is told once, after the files it accepted in this batch.
  auto complete = [&] {
    if (end.accepted == 0) return;
    folder.Sync();
    automation::Check(sendLog.SetSendComplete());
  };

  std::string bytes;
  for (TSending* s = batch.data(); s != last; ++s) {
    if (plinth::CancelRequested()) {
      // The worker is to end: the rest of the batch keeps its ".sending" names and is offered
      // first next time.
      end.goOn = false;
      complete();
      return end;
    }
    const std::string original = folder.Path() + s->original;
    std::string json;
    if (const int err = ReadAll(s->fd, bytes)) {
      if (SetAside(folder.Path() + s->name, TAside::kUnreadable, std::strerror(err), s->original).empty()) {
        GiveBack(folder, s, s + 1);
        PassOver(s->name, {});
      }
      continue;
    }
    try {
      json = RecordJson(TXmlDocument::Parse(bytes, TXmlDocument::kDefaultMaxSize, original));
    } catch (const common::EXmlError& e) {
      // A damaged file would stop every later hand-over: it is set aside, under its record name.
      if (SetAside(folder.Path() + s->name, TAside::kDamaged, e.what(), s->original).empty()) {
        GiveBack(folder, s, s + 1);
        PassOver(s->name, {});
      }
      continue;
    }

    std::string status;
    try {
      automation::Check(sendLog.SendData(json, &status));
    } catch (...) {
      GiveBack(folder, s, last);
      try {
        complete();
      } catch (...) {
        // The error of the hand-over goes on, not this one.
      }
      throw;
    }
    const bool accepted = status.find(kAccepted) != std::string::npos;
    if (accepted) {
      ++end.accepted;
      if (!RemoveDelivered(folder, *s))
        PassOver(s->name, "功能统计：文件(" + original + ")已经发送，但无法删除或标记，下次运行时可能再次发送");
    }
    for (const auto& [code, text] : kStatusTexts)
      if (status.find(code) != std::string::npos) LogText(text);
    if (!accepted) {
      GiveBack(folder, s, last);
      end.goOn = false;
      break;
    }
  }
  complete();
  return end;
}

void TPluginBeaconry::PassOver(const std::string& name, const std::string& text) {
  if (passedOver_.insert(name).second && !text.empty()) LogText(text);
}

}  // namespace beaconry
