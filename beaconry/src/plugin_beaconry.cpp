#include "beaconry/plugin_beaconry.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "automation/larkspanlog.h"
#include "automation/object.h"
#include "beaconry/handover.h"
#include "beaconry/records.h"
#include "common/dialogs.h"
#include "common/helper.h"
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

bool Writable(const std::string& encoding) {
  std::string e;
  for (char c : encoding) e += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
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
  if (ForeignEntry(folder + recordFileName_)) SetAside(folder + recordFileName_, kForeignEntryReason);
  const std::int64_t size = FileSize(folder + recordFileName_);
  if (size >= kRecordRotateSize) {
    // The full file stays for delivery; the uses go on in a new, time-stamped file.
    recordFileName_ = RotatedName(folder, Now());
  } else if (size >= 0) {
    const std::string file = folder + recordFileName_;
    const std::string bytes = ReadBytes(file);
    try {
      document = TXmlDocument::Parse(bytes, TXmlDocument::kDefaultMaxSize, file);
      record = FindUserRecord(document, userName);
    } catch (const common::EXmlError& e) {
      // One damaged file must not stop every later count: it is set aside and the use
      // is counted in a new file of the same name.
      SetAside(file, e.what());
      document = TXmlDocument("Behavior", kRecordEncoding);
      record = {};
    }
    if (!Writable(document.Encoding())) document.SetEncoding(kRecordEncoding);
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

std::string TPluginBeaconry::FixJson(std::string text) {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  // 1: the first {"Data": goes, compared without regard to case.
  const std::string head = "{\"Data\":";
  if (const size_t at = lower(text).find(lower(head)); at != std::string::npos) text.erase(at, head.size());
  // 2: and with it the last character.
  if (!text.empty()) text.pop_back();
  // 3 to 8: single day and function objects become one-element arrays.
  const std::pair<std::string_view, std::string_view> steps[] = {
      {"\"FOperationDays\":{", "\"FOperationDays\":[{"},
      {"\"FFunctions\":{", "\"FFunctions\":[{"},
      {"}},", "}]},"},
      {"}}],", "}]}],"},
      {"}]},", "}]}],"},
      {"],{\"FOperationDay\":", ",{\"FOperationDay\":"},
  };
  for (const auto& [from, to] : steps) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t pos = 0;
    for (size_t at; (at = text.find(from, pos)) != std::string::npos; pos = at + from.size()) {
      out.append(text, pos, at - pos);
      out.append(to);
    }
    out.append(text, pos, std::string::npos);
    text.swap(out);
  }
  return text;
}

bool TPluginBeaconry::SendFile(const std::string& fileName) {
  if (ForeignEntry(fileName)) {
    SetAside(fileName, kForeignEntryReason);
    return false;
  }
  auto sendLog = automation::CreateInterface<LarkSpanLogLib::ICSendLog>(LarkSpanLogLib::CLSID_CSendLog);
  bool ready = false;
  automation::Check(sendLog->CanSend(&ready));
  if (!ready) return false;

  // The file is taken out of the recording first: renamed to a name that only this hand-over
  // uses, and held locked, so that uses counted meanwhile go into a new file and no other
  // process hands the same file over.
  TSending sending;
  if (!TakeForSending(fileName, sending)) return true;  // another process has it: nothing to send here
  std::string json;
  try {
    json = RecordJson(
        TXmlDocument::Parse(ReadFrom(sending.fd, sending.name), TXmlDocument::kDefaultMaxSize, sending.name));
  } catch (const common::EXmlError& e) {
    // A damaged file would stop every later hand-over: it is set aside, under its own name.
    GiveBack(sending);
    SetAside(sending.name, e.what());
    return false;
  }

  std::string status;
  try {
    automation::Check(sendLog->SendData(json, &status));
  } catch (...) {
    GiveBack(sending);
    throw;
  }
  bool accepted = false;
  if (status.find(kAccepted) != std::string::npos) {
    // Accepted: noted on disk at once, so that a file whose deletion is cut short is never
    // handed over again.
    MarkSent(sending);
    accepted = true;
    automation::Check(sendLog->SetSendComplete());
    // A file that cannot be deleted is deleted by the next hand-over.
    ::unlink(plinth::NativePath(sending.name).c_str());
  } else {
    GiveBack(sending);
  }
  for (const auto& [code, text] : kStatusTexts)
    if (status.find(code) != std::string::npos) LogText(text);
  return accepted;
}

void TPluginBeaconry::SendAll() {
  const std::string folder = GetRecordPath();
  std::vector<std::string> files;
  // Files the component accepted, left by an end that came before their deletion: done.
  ListFiles(files, folder + "*" + kSentEnd);
  for (const std::string& file : files) ::unlink(plinth::NativePath(file).c_str());
  // Files whose hand-over ended without the component's acceptance on record go first, then
  // the record files.
  std::vector<std::string> offered;
  ListFiles(offered, folder + "*" + kSendingEnd);
  ListFiles(files, folder + "*.xml");
  offered.insert(offered.end(), files.begin(), files.end());
  for (const std::string& file : offered)
    if (!SendFile(file)) break;
}

}  // namespace beaconry
