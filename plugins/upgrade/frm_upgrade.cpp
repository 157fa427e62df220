#include "frm_upgrade.h"

#include <QFile>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>

#include "callback.h"
#include "common/dialogs.h"
#include "common/eventguard.h"
#include "common/inifile.h"
#include "common/log.h"
#include "common/route.h"
#include "common/textcodec.h"
#include "common/uifuncs.h"
#include "net/fetch.h"
#include "netstate.h"
#include "plinth/cancel.h"
#include "plinth/files.h"
#include "signature.h"
#include "upgrade.h"

namespace upgrade {
namespace {

QString Trimmed(const std::string& s) { return QString::fromStdString(s).trimmed(); }

bool SameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

int WholeNumber(const std::string& text) {
  const std::string t = Trimmed(text).toStdString();
  int value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && end == t.data() + t.size() ? value : 0;
}

// The name with its extension (after the last ".", in the last component) replaced.
std::string ChangeExtension(const std::string& name, const std::string& ext) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
  return name.substr(0, dot) + ext;
}

// The file name at the end of an address ("/" and "\" both separate).
std::string AddressFileName(const std::string& address) {
  const std::string s = common::SlashToBackslash(address);
  const size_t pos = s.rfind('\\');
  return pos == std::string::npos ? s : s.substr(pos + 1);
}

std::string IniRead(const std::string& file, const char* section, const char* key) {
  return common::IniReadString(file, section, key);
}

}  // namespace

int CheckMode(bool mainDue, bool silentDue, bool force) {
  if (mainDue) return force ? kModeForced : (silentDue ? 2 : 1);
  return silentDue ? 1 : 0;
}

bool LoadChangeLog(const std::string& file, QStringList& log) {
  if (!plinth::FileExists(file)) return false;
  QFile f(QString::fromStdString(plinth::NativePath(file)));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QString text = QString::fromStdString(common::FromGbk(f.readAll().toStdString()));
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines)
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();  // the final line end
  QStringList collected;
  bool marker = false;
  for (const QString& line : lines) {
    if (marker) {
      collected << line;
    } else if (line.contains(QStringLiteral("VER "), Qt::CaseInsensitive) &&
               line.contains(QStringLiteral("BUILD"), Qt::CaseInsensitive)) {
      marker = true;
    }
  }
  if (!marker) collected = QStringList{lines.isEmpty() ? QString() : lines.last()};
  // A marker on the last line shows as one empty line below the version.
  if (marker && collected.isEmpty()) collected << QString();
  QString version = QString::fromStdString(IniRead(file, "upgrade", "ver"));
  const int v = version.indexOf(QLatin1Char('v'), 0, Qt::CaseInsensitive);
  if (v >= 0) version.replace(v, 1, QStringLiteral("Ver "));
  log = QStringList{version} + collected;
  return true;
}

namespace {

// The parts of a version without their leading zeros ("0" becomes ""), trailing zero parts
// dropped; nothing when the text is no version.
std::optional<std::vector<std::string>> VersionParts(std::string v) {
  if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.erase(0, 1);
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t dot = v.find('.', from);
    std::string part = v.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    part.erase(0, std::min(part.find_first_not_of('0'), part.size()));
    parts.push_back(std::move(part));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

// Whether the part (digits without leading zeros) is the smaller number.
bool PartLess(const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() < b.size() : a < b; }

bool IsSha256Hex(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

void LogMalformedVersion(const std::string& description, const char* section, const QString& local,
                         const QString& server) {
  // A log that cannot be written does not stop the check.
  common::TTaxLog::LogOrWarn("升级检查(" + plinth::NativePath(description) + ")：[" + section +
                             "] ver 不是可比较的版本号（本机\"" + local.toStdString() + "\"，服务器\"" +
                             server.toStdString() + "\"），不升级");
}

}  // namespace

TVersionOrder CompareVersions(const std::string& installed, const std::string& offered) {
  const std::string server = Trimmed(offered).toStdString(), local = Trimmed(installed).toStdString();
  if (server.empty()) return TVersionOrder::NoneOffered;
  const auto newer = VersionParts(server);
  if (!newer) return TVersionOrder::Malformed;
  if (local.empty()) return TVersionOrder::Newer;
  const auto older = VersionParts(local);
  if (!older) return TVersionOrder::Malformed;
  const bool less = std::lexicographical_compare(older->begin(), older->end(), newer->begin(), newer->end(), PartLess);
  return less ? TVersionOrder::Newer : TVersionOrder::NotNewer;
}

TCheckResult CheckVersionOf(const std::string& description) {
  TCheckResult r;
  r.description = description;
  const std::string copy = ChangeExtension(description, ".ini");
  try {
    const std::string url = IniRead(description, "upgrade", "url");
    const std::string folded = common::SlashToBackslash(url);
    const size_t cut = folded.rfind('\\');
    const std::string folder = cut == std::string::npos ? std::string() : folded.substr(0, cut + 1);
    const std::string mainName = cut == std::string::npos ? folded : folded.substr(cut + 1);
    const std::string address = common::BackslashToSlash(common::CombinePath(folder, "upgrade.zip"));
    r.address = address;
    // Without a key nothing the server says could be trusted: it is not asked.
    const std::string publicKey = PackagePublicKey();
    if (NoPublicKey(publicKey)) {
      r.report = TState::NothingToDo;
      r.noKey = true;
      r.why = kNoSigningKeyText;
      return r;
    }
    net::TFetchOutcome fetched;
    if (TCheckFailure failure; !CheckUrl(address, &failure)) {
      fetched.unreachable = failure.unreachable;
      fetched.why = failure.why;
    } else {
      fetched = net::DownloadUrlToFile(address, copy);
    }
    if (fetched.ok) {
      // The description is read only when its signature holds.
      std::string sigFailure;
      bool sigUnreachable = false;
      const std::string signature =
          FetchSignature(SignatureAddress(address), copy + ".sig", sigFailure, &sigUnreachable);
      const TSignatureCheck check = VerifyPackageSignature(copy, signature, publicKey);
      if (check != TSignatureCheck::Valid) {
        fetched.ok = false;
        fetched.unreachable = sigUnreachable;
        fetched.why = fetched.unreachable ? sigFailure : DescriptionSignatureFailureText(check);
      }
    }
    if (!fetched.ok) {
      r.report = TState::NothingToDo;
      r.unreachable = fetched.unreachable;
      r.cancelled = fetched.cancelled || plinth::CancelRequested();
      r.why = fetched.why;
    } else {
      const QString localVer = Trimmed(IniRead(description, "upgrade", "ver"));
      const QString serverVer = Trimmed(IniRead(copy, "upgrade", "ver"));
      r.force = WholeNumber(IniRead(copy, "upgrade", "force")) == 1;
      const std::string params = IniRead(copy, "upgrade", "params");
      const QString silentServer = Trimmed(IniRead(copy, "silent", "ver"));
      const QString silentLocal = Trimmed(IniRead(description, "silent", "ver"));
      // Versions only go up: a server version that is not newer is never due, forced or not.
      const TVersionOrder mainOrder = CompareVersions(localVer.toStdString(), serverVer.toStdString());
      const TVersionOrder silentOrder = CompareVersions(silentLocal.toStdString(), silentServer.toStdString());
      if (mainOrder == TVersionOrder::Malformed) LogMalformedVersion(description, "upgrade", localVer, serverVer);
      if (silentOrder == TVersionOrder::Malformed)
        LogMalformedVersion(description, "silent", silentLocal, silentServer);
      r.mainDue = mainOrder == TVersionOrder::Newer;
      r.silentDue = silentOrder == TVersionOrder::Newer;
      r.mode = CheckMode(r.mainDue, r.silentDue, r.force);
      if (r.mode == 0) {
        r.report = TState::NothingToDo;
      } else {
        bool digestsNamed = true;
        if (r.mainDue) {
          LoadChangeLog(copy, r.changeLog);
          const std::string digest = Trimmed(IniRead(copy, "upgrade", "sha256")).toLower().toStdString();
          digestsNamed = digestsNamed && IsSha256Hex(digest);
          r.tasks.push_back({IniRead(copy, "upgrade", "url"), common::CombinePath(common::GetDownloadPath(), mainName),
                             params, digest});
          if (!IsPlainFileName(mainName)) r.report = TState::Failed;
        }
        if (r.silentDue) {
          const std::string silentUrl = IniRead(description, "silent", "url");
          const std::string silentName = AddressFileName(silentUrl);
          const std::string digest = Trimmed(IniRead(copy, "silent", "sha256")).toLower().toStdString();
          digestsNamed = digestsNamed && IsSha256Hex(digest);
          r.tasks.push_back({silentUrl, common::CombinePath(common::GetDownloadPath(), silentName), {}, digest});
          if (!IsPlainFileName(silentName)) r.report = TState::Failed;
        }
        // A package is taken only with the digest that the signed description names.
        if (!digestsNamed && r.report == TState::None) {
          r.report = TState::NothingToDo;
          r.why = "服务器的升级说明没有写明升级包的 SHA-256";
        }
        // A package whose file name would not be a plain name inside Download/ is refused.
        if (r.report != TState::None) {
          r.tasks.clear();
          r.changeLog.clear();
          r.mainDue = r.silentDue = false;
        }
      }
    }
  } catch (const std::exception& e) {
    const std::string address = r.address;
    r = TCheckResult{};
    r.description = description;
    r.report = TState::NothingToDo;
    r.why = e.what();
    r.address = address;
  }
  std::remove(plinth::NativePath(copy).c_str());
  return r;
}

// ---- TUpthrd ------------------------------------------------------------------------------

TUpthrd::TUpthrd(Check check) : check_(std::move(check)) {
  // Each item checked: a person's click on it counts again. The batch checked: the next.
  QObject::connect(&job_, &common::TJob::progress, &job_, [this] { running_.erase(running_.begin()); });
  QObject::connect(&job_, &common::TJob::result, &job_, [this] {
    running_.clear();
    Next();
  });
}

TUpthrd::~TUpthrd() { job_.Cancel(); }

bool TUpthrd::Add(std::unique_ptr<TDownload_Upfile> item) {
  const QString path = QString::fromStdString(item->path);
  for (const auto& waiting : pending_)
    if (SameText(QString::fromStdString(waiting->path), path)) return false;
  // A second click on the person's check while it runs does nothing: it would only say
  // the same again. A request that waits for a report is queued as before.
  if (!HasReceiver(item->request))
    for (const std::string& taken : running_)
      if (SameText(QString::fromStdString(taken), path)) return false;
  pending_.push_back(std::move(item));
  Next();
  return true;
}

void TUpthrd::Next() {
  if (job_.Running() || pending_.empty()) return;
  // Taken from the queue in one step on this thread, so that no click slips in between.
  auto batch = std::make_shared<std::vector<std::unique_ptr<TDownload_Upfile>>>(std::move(pending_));
  pending_.clear();
  for (const auto& item : *batch) running_.push_back(item->path);
  job_.Start([this, batch] {
    const auto total = static_cast<qint64>(batch->size());
    for (qint64 i = 0; i < total; ++i) {
      if (plinth::CancelRequested()) return;
      check_(*(*batch)[static_cast<size_t>(i)]);
      job_.SetProgress(i + 1, total);
    }
  });
}

// ---- TFrmUpgrade --------------------------------------------------------------------------

TFrmUpgrade::TFrmUpgrade(QWidget* owner) : QDialog(owner) {
  setObjectName("FrmUpgrade");
  setWindowTitle(QStringLiteral("升级提示"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(391, 228);
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(11);
  setFont(f);

  cxmInfo = new QPlainTextEdit(this);
  cxmInfo->setObjectName("cxmInfo");
  cxmInfo->setGeometry(5, 5, 380, 177);
  cxmInfo->setReadOnly(true);
  btnDown = new QPushButton(QStringLiteral("升级"), this);
  btnDown->setObjectName("btnDown");
  btnDown->setGeometry(231, 192, 75, 25);
  btnDown->setAutoDefault(false);
  btnCancle = new QPushButton(QStringLiteral("取消"), this);
  btnCancle->setObjectName("btnCancle");
  btnCancle->setGeometry(310, 192, 75, 25);
  btnCancle->setAutoDefault(false);
  pnlDock = new QFrame(this);
  pnlDock->setObjectName("pnlDock");
  pnlDock->setFrameShape(QFrame::NoFrame);
  pnlDock->setGeometry(5, 185, 220, 38);
  tmrZip = new QTimer(this);
  tmrZip->setObjectName("tmrZip");
  tmrZip->setInterval(10);
  tmrZip->setSingleShot(false);

  connect(btnDown, &QPushButton::clicked, this, [this] { common::GuardEvent([this] { btnDownClick(); }); });
  connect(btnCancle, &QPushButton::clicked, this, [this] { common::GuardEvent([this] { btnCancleClick(); }); });
  connect(tmrZip, &QTimer::timeout, this, [this] { common::GuardEvent([this] { tmrZipTimer(); }); });

  // FormCreate.
  bar_ = std::make_unique<TFrmDownload>();
}

TFrmUpgrade::~TFrmUpgrade() {
  // FormDestroy: the worker ends first, so that no check reaches a dialog being freed.
  worker_.reset();
  if (bar_) {
    bar_->setParent(nullptr);
    bar_.reset();
  }
}

TUpthrd& TFrmUpgrade::Worker() {
  if (!worker_) {
    worker_ = std::make_unique<TUpthrd>([this](TDownload_Upfile& item) {
      TCheckResult result = CheckVersionOf(item.path);
      // The result reaches the user-interface thread through a queued call.
      auto shared = std::make_shared<std::pair<TCheckResult, plinth::TBSONDocument>>(std::move(result), item.request);
      QMetaObject::invokeMethod(
          this, [this, shared] { common::GuardEvent([&] { ApplyCheck(std::move(shared->first), shared->second); }); },
          Qt::QueuedConnection);
    });
  }
  return *worker_;
}

void TFrmUpgrade::Enqueue(std::unique_ptr<TDownload_Upfile> item) {
  // A person's check of a description whose check has not yet been answered (running, or its
  // answer still being shown) is not asked again: a double click says it once.
  const QString key = QString::fromStdString(item->path).toLower();
  const bool personal = !HasReceiver(item->request);
  if (personal && !asked_.insert(key).second) return;
  if (!Worker().Add(std::move(item)) && personal) asked_.erase(key);
}

void TFrmUpgrade::ApplyCheck(TCheckResult result, plinth::TBSONDocument request) {
  // The check is answered once this has run (a message box included).
  struct TAnswered {
    std::set<QString>& asked;
    QString key;
    bool personal;
    ~TAnswered() {
      if (personal) asked.erase(key);
    }
  } answered{asked_, QString::fromStdString(result.description).toLower(), !HasReceiver(request)};
  if (result.force) force_ = 1;
  if (result.report != TState::None) {
    // A check that the person started (the bench icon asks with "ShowResult" 1) says what
    // came of it; other checks stay silent.
    // A folder without a signing key cannot be upgraded at all: that is said to whoever
    // checks, as a site that has not yet set up its key needs to hear.
    if (result.noKey) {
      common::ShowInfo(QString::fromUtf8(kNoSigningKeyText));
    } else if (result.report == TState::NothingToDo && request.GetInt(keys::kShowResult) == 1 && !result.cancelled) {
      QString text;
      if (result.unreachable) {
        text = QStringLiteral("无法连接升级服务器(%1)，没有检查到新版本！").arg(QString::fromStdString(result.address));
      } else if (!result.why.empty()) {
        // The server answered, but the description could not be had: say why.
        text = QStringLiteral("没有检查到新版本(%1)：%2！")
                   .arg(QString::fromStdString(result.address), QString::fromStdString(result.why));
      } else {
        text = QStringLiteral("当前已是最新版本！");
      }
      common::ShowInfo(text);
    }
    CallBack(request, result.report);
    return;
  }
  for (const TCheckResult::TTask& t : result.tasks) {
    auto task = std::make_unique<TTaskObj>();
    task->address = t.address;
    task->localFile = t.localFile;
    task->params = t.params;
    task->sha256 = t.sha256;
    // The digest is the one the verified description names (a task is made only with one).
    task->digestSigned = !t.sha256.empty();
    task->mode = result.mode;
    task->done = [this](TTaskObj* task, TState state) { TaskDone(task, state); };
    bar_->Enqueue(std::move(task));
  }
  if (HasReceiver(request)) receivers_.push_back(std::move(request));
  if (result.mainDue) {
    changeLog_ = result.changeLog;
    if (onMainDue_) onMainDue_();
  }
  if (result.silentDue && result.mode == 1) tmrZip->start();
}

void TFrmUpgrade::Report(TState state) {
  std::vector<plinth::TBSONDocument> receivers;
  receivers.swap(receivers_);
  for (plinth::TBSONDocument& copy : receivers) CallBack(copy, state);
}

void TFrmUpgrade::TaskDone(TTaskObj*, TState state) {
  if (state == TState::None) return;
  Report(state);
  if (state != TState::NothingToDo) close();
}

void TFrmUpgrade::btnDownClick() {
  btnDown->setEnabled(false);
  common::EmbedForm(bar_.get(), pnlDock);
  bar_->StartNext();
}

void TFrmUpgrade::btnCancleClick() {
  if (bar_->Busy()) {
    bar_->imgAbortClick();  // its end comes back through TaskDone
  } else {
    TaskDone(nullptr, TState::Cancelled);
  }
  close();  // stays open while the install is being undone
}

void TFrmUpgrade::tmrZipTimer() {
  tmrZip->stop();
  bar_->StartNext();
}

void TFrmUpgrade::done(int result) {
  bool closes = true;
  common::GuardEvent([&] { closes = FormCloseQuery(); });
  if (closes) QDialog::done(result);
}

bool TFrmUpgrade::FormCloseQuery() {
  // The close box and Escape do what 取消 does: a running download or install stops (its
  // end comes back through TaskDone) and nothing is installed; closed before any download
  // ran, whoever waits hears "cancelled".
  if (bar_->Busy() || bar_->Unpacking()) {
    bar_->imgAbortClick();
  } else if (!bar_->ReportPending() && !receivers_.empty()) {
    Report(TState::Cancelled);
  }
  if (bar_->Undoing()) {
    // The unpacking tool undoes its install: the dialog says so (in its bar) and closes when
    // the tool has ended; the window answers meanwhile.
    btnDown->setEnabled(false);
    btnCancle->setEnabled(false);
    return false;
  }
  changeLog_.clear();
  btnDown->setEnabled(true);
  btnCancle->setEnabled(true);
  bar_->setParent(nullptr);
  bar_->close();
  return true;
}

}  // namespace upgrade
