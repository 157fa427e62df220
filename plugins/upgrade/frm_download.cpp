#include "frm_download.h"

#include <QCloseEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>
#include <cstdio>

#include "callback.h"
#include "common/dialogs.h"
#include "common/eventguard.h"
#include "common/route.h"
#include "netstate.h"
#include "plinth/files.h"
#include "signature.h"

namespace upgrade {
namespace {

enum class TPic { Resume, Pause, Abort };

// The three small pictures of the bar.
QPixmap DrawPicture(TPic which, int w, int h) {
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (which) {
    case TPic::Resume: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x2e, 0x8b, 0x3a));
      const QPointF tri[3] = {{3.0, 2.0}, {w - 2.0, h / 2.0}, {3.0, h - 2.0}};
      p.drawPolygon(tri, 3);
      break;
    }
    case TPic::Pause:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x2a, 0x5d, 0xa8));
      p.drawRect(QRectF(3, 2, 4, h - 4));
      p.drawRect(QRectF(w - 7, 2, 4, h - 4));
      break;
    case TPic::Abort:
      p.setPen(QPen(QColor(0xc0, 0x30, 0x30), 2.5));
      p.drawLine(QPointF(3, 3), QPointF(w - 3, h - 3));
      p.drawLine(QPointF(w - 3, 3), QPointF(3, h - 3));
      break;
  }
  return pm;
}

std::string UpperExtension(const std::string& file) {
  const size_t slash = file.find_last_of("/\\");
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return QString::fromStdString(file.substr(dot)).toUpper().toStdString();
}

void RemoveFile(const std::string& file) {
  if (!file.empty()) std::remove(plinth::NativePath(file).c_str());
}

// A failed run: the person is told why. The message box runs its own loop, in which the
// bar may be freed (request 99, the plug-in going): false when it was.
bool SayFailure(QObject* bar, const std::string& why) {
  if (why.empty()) return true;
  const QPointer<QObject> alive(bar);
  common::ShowInfo(QString::fromStdString(why));
  return !alive.isNull();
}

std::string FolderOf(const std::string& file) {
  const std::string native = plinth::NativePath(file);
  const size_t slash = native.rfind('/');
  return slash == std::string::npos ? std::string(".") : native.substr(0, slash + 1);
}

}  // namespace

void TClickImage::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

void LoadBarPicture(QLabel* picture, const std::string& file) {
  const std::string path = common::CombinePath(common::GetAppPath(), file);
  QPixmap pm;
  if (!plinth::FileExists(path)) {
    common::ShowInfo(QStringLiteral("皮肤图片文件不存在！"));
    return;
  }
  pm.load(QString::fromStdString(plinth::NativePath(path)), "PNG");
  picture->setPixmap(pm);
  picture->setScaledContents(true);
  if (QWidget* parent = picture->parentWidget()) picture->setGeometry(0, 0, parent->width(), parent->height());
}

TFrmDownload::TFrmDownload(QWidget* owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("FrmDownload");
  resize(320, 73);
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(11);
  setFont(f);

  cxpnlCenter = new QFrame(this);
  cxpnlCenter->setObjectName("cxpnlCenter");
  cxpnlCenter->setFrameShape(QFrame::NoFrame);
  cxpnlCenter->setGeometry(rect());

  imgMe = new QLabel(cxpnlCenter);
  imgMe->setObjectName("imgMe");
  imgMe->setAttribute(Qt::WA_TranslucentBackground);
  imgMe->setGeometry(cxpnlCenter->rect());

  auto makePicture = [this](const char* name, TPic which, int x, int y, int w, int h) {
    auto* img = new TClickImage(cxpnlCenter);
    img->setObjectName(name);
    img->setGeometry(x, y, w, h);
    img->setPixmap(DrawPicture(which, w, h));
    img->setCursor(Qt::PointingHandCursor);
    img->hide();
    return img;
  };
  imgDown = makePicture("imgDown", TPic::Resume, 264, 14, 15, 16);
  imgPause = makePicture("imgPause", TPic::Pause, 263, 14, 17, 16);
  imgAbort = makePicture("imgAbort", TPic::Abort, 288, 14, 16, 16);
  connect(imgDown, &TClickImage::clicked, this, [this] { common::GuardEvent([this] { imgDownClick(); }); });
  connect(imgPause, &TClickImage::clicked, this, [this] { common::GuardEvent([this] { imgPauseClick(); }); });
  connect(imgAbort, &TClickImage::clicked, this, [this] { common::GuardEvent([this] { imgAbortClick(); }); });

  Press = new QProgressBar(cxpnlCenter);
  Press->setObjectName("Press");
  Press->setGeometry(10, 10, 168, 23);
  Press->setTextVisible(false);
  Press->setRange(0, 100);
  Press->setValue(0);

  lblInfo = new QLabel(QStringLiteral("信息提示"), cxpnlCenter);
  lblInfo->setObjectName("lblInfo");
  lblInfo->move(182, 13);
  lblInfo->setAttribute(Qt::WA_TranslucentBackground);

  // FormCreate.
  MPHttp = new TMultipartDownloader(this);
  MPHttp->setObjectName("MPHttp");
  MPHttp->SetPartCount(5);
  connect(MPHttp, &TMultipartDownloader::RequestDone, this,
          [this](TMultipartDownloader::TEnd end) { common::GuardEvent([this, end] { MPHttpRequestDone(end); }); });
  connect(MPHttp, &TMultipartDownloader::ShowStats, this, [this](int percent, qint64 received) {
    common::GuardEvent([this, percent, received] { MPHttpShowStats(percent, received); });
  });
  tmr1 = new QTimer(this);
  tmr1->setObjectName("tmr1");
  tmr1->setInterval(100);
  connect(tmr1, &QTimer::timeout, this, [this] { common::GuardEvent([this] { tmr1Timer(); }); });
  tmr1->start();
  ArrangeControls();
}

TFrmDownload::~TFrmDownload() {
  // FormDestroy: a running download is aborted (its report can no longer arrive). A package
  // job goes without waiting: an unpacking tool still at work is told to stop and undoes its
  // install on its own.
  checkJob_.Cancel();
  stallCheck_.Cancel();
  job_.reset();
  unpacking_ = undoing_ = false;
  if (busy_) {
    onCancel_ = nullptr;
    imgAbortClick();
  }
  MPHttp->Close();
}

QString TFrmDownload::LabelText() const { return lblInfo->text(); }
int TFrmDownload::Progress() const { return Press->value(); }

void TFrmDownload::SetLabel(TInfo info, const std::string& prefix) {
  const char* text = "";
  switch (info) {
    case TInfo::Note: text = ""; break;
    case TInfo::Connecting: text = kTextConnecting; break;
    case TInfo::Downloading: text = kTextDownloading; break;
    case TInfo::Paused: text = kTextPaused; break;
    case TInfo::Offline: text = kTextOffline; break;
    case TInfo::Failed: text = kTextFailed; break;
    case TInfo::Installing: text = kTextInstalling; break;
    case TInfo::Undoing: text = kTextUndoing; break;
  }
  const bool relayout = (info == TInfo::Undoing) != (info_ == TInfo::Undoing);
  info_ = info;
  lblInfo->setText(QString::fromStdString(prefix + text));
  // The undo's text takes the room of the pictures, which it hides.
  if (relayout) ArrangeControls();
}

void TFrmDownload::SetOnCancel(std::function<void()> handler, QObject* context) {
  onCancel_ = std::move(handler);
  onCancelContext_ = context;
}

void TFrmDownload::Enqueue(std::unique_ptr<TTaskObj> task) { queue_.push_back(std::move(task)); }

void TFrmDownload::StartNext() {
  if (busy_ || queue_.empty()) return;
  ++taskCounter_;
  prefix_.clear();
  if (queue_.size() > 1) prefix_ = std::to_string(taskCounter_) + "/" + std::to_string(queue_.size());
  prefix_ += "  ";
  current_ = std::move(queue_.front());
  queue_.pop_front();
  tag_ = TTag::Start;
  address_ = current_->address;
  localFile_ = current_->localFile;
  BeginDownload();
}

void TFrmDownload::BeginDownload() {
  busy_ = true;
  common::ForceDir(FolderOf(localFile_));  // Download/ may have gone since the task was made
  MPHttp->Close();
  MPHttp->SetStateFile(localFile_ + ".Status");
  if (tag_ == TTag::Start) {
    MPHttp->SetUrl(address_);
    SetLabel(TInfo::Connecting);
  }
  // The downloader continues from a valid resume file of the same address, whatever the Tag.
  // Progress is judged afresh in every run: a pause or an offline spell is no stall.
  MPHttp->Start(localFile_);
  progress_.assign(1, {0, MPHttp->Received()});
  if (stall_ != kStallGaveUp) stall_ = 0;
  stallCheck_.Cancel();
  runClock_.start();
}

void TFrmDownload::imgPauseClick() {
  tag_ = TTag::Resume;
  MPHttp->Pause();
  imgPause->hide();
  imgDown->show();
  imgAbort->show();
}

void TFrmDownload::CheckThen(const std::string& address, std::function<void()> then) {
  // The address is asked on a job: the window goes on meanwhile.
  auto answered = std::make_shared<bool>(false);
  checkJob_.Start([address, answered] { *answered = CheckUrl(address); },
                  [answered, then = std::move(then)] {
                    if (*answered) then();
                  });
}

void TFrmDownload::imgDownClick() {
  CheckThen(address_, [this] { common::GuardEvent([this] { Resume(); }); });
}

void TFrmDownload::Resume() {
  imgDown->hide();
  imgPause->show();
  imgAbort->show();
  SetLabel(TInfo::Downloading);
  BeginDownload();
}

void TFrmDownload::imgAbortClick() {
  if (undoing_) return;  // the undo under way ends the abort
  checkJob_.Cancel();
  stallCheck_.Cancel();
  DropQueue();
  if (unpacking_ && job_) {
    // The tool is told to stop and undoes what it installed; the bar says so until it has
    // ended, and the window goes on meanwhile.
    undoing_ = true;
    for (QWidget* w :
         {static_cast<QWidget*>(imgDown), static_cast<QWidget*>(imgPause), static_cast<QWidget*>(imgAbort)})
      w->hide();
    SetLabel(TInfo::Undoing, prefix_);
    job_->Cancel();
    return;
  }
  const bool wasBusy = busy_;
  // An installer being waited for is no longer waited for.
  job_.reset();
  unpacking_ = false;
  if (wasBusy) MPHttp->Abort();
  abortPending_ = wasBusy;
  ResetAfterAbort();
  CallOnCancel();
}

void TFrmDownload::DropQueue() {
  for (const auto& task : queue_)
    if (task->program) RemoveFile(task->localFile);
  queue_.clear();
}

void TFrmDownload::ResetAfterAbort() {
  busy_ = false;
  MPHttp->Close();
  DropQueue();
  Press->setValue(0);
  if (!localFile_.empty() && plinth::FileExists(localFile_)) RemoveFile(localFile_);
  // Its resume file describes bytes that are gone now.
  RemoveFile(localFile_ + ".Status");
  taskCounter_ = 0;
  tag_ = TTag::Start;
  hide();
}

void TFrmDownload::CallOnCancel() {
  if (onCancel_ && onCancelContext_) {
    auto handler = onCancel_;
    handler();
  }
}

void TFrmDownload::UndoEnded(TPackageEnd end, const std::string& why) {
  undoing_ = false;
  const bool forced = current_ && current_->mode == kModeForced;
  switch (end) {
    case TPackageEnd::Done:
      // The install had completed before the tool heard the stop.
      Continue(TState::Done);
      return;
    case TPackageEnd::Failed:
      // The tool could not end as asked (its undo failed): the person is told why.
      if (!SayFailure(this, why)) return;
      ResetAfterAbort();
      Continue(TState::Failed);
      return;
    case TPackageEnd::Cancelled:
      ResetAfterAbort();
      CallOnCancel();
      Continue(forced ? TState::Failed : TState::Cancelled);
      return;
  }
}

void TFrmDownload::MPHttpShowStats(int percent, qint64 received) {
  Press->setValue(percent);
  SetLabel(TInfo::Downloading, prefix_);
  // Recent progress counts, not the total: an event without a new byte since the last one
  // (or since the run's start) is a stall, and so is a run that received fewer than the
  // window's minimum in the last window (a connection trickling a byte now and then).
  const qint64 now = runClock_.elapsed();
  const qint64 before = progress_.empty() ? 0 : progress_.back().second;
  if (received <= before) {
    ++stall_;
  } else {
    stall_ = 0;
  }
  progress_.emplace_back(now, received);
  while (progress_.size() > 1 && now - progress_[1].first >= stallWindowMs_) progress_.pop_front();
  const bool trickling =
      now - progress_.front().first >= stallWindowMs_ && received - progress_.front().second < stallMinBytes_;
  if (trickling || stall_ > 9) {
    GiveUp();
  } else if (stall_ > 0 && !stallCheck_.Running()) {
    // Nothing new came: whether the address still answers is asked on a job; a download
    // whose address no longer answers gives up.
    auto answered = std::make_shared<bool>(true);
    stallCheck_.Start([address = MPHttp->Url(), answered] { *answered = CheckUrl(address); },
                      [this, answered, address = MPHttp->Url()] {
                        // Still the same download, and still nothing new.
                        if (!*answered && busy_ && stall_ > 0 && address == MPHttp->Url())
                          common::GuardEvent([this] { GiveUp(); });
                      });
  }
}

void TFrmDownload::GiveUp() {
  stall_ = kStallGaveUp;
  SetLabel(TInfo::Failed, prefix_);
  imgAbortClick();
  SayFailure(this, "连接下载服务器失败，下载没有完成！");
}

void TFrmDownload::MPHttpRequestDone(TMultipartDownloader::TEnd end) {
  using TEnd = TMultipartDownloader::TEnd;
  // After an abort only its own answer counts: a pause or an end reported just before it
  // was overtaken by it.
  if (abortPending_ && end != TEnd::Aborted) return;
  MPHttp->Close();
  abortPending_ = false;
  if (!current_) return;
  TState state = TState::None;
  switch (end) {
    case TEnd::Done: {
      const std::string ext = UpperExtension(current_->localFile);
      if (ext == ".EXE") {
        RunAndWait(current_->localFile, current_->params);
        return;  // continues when the program has ended
      }
      if (ext == ".ZIP" || ext == ".RAR") {
        UnpackArchive(current_->localFile);
        return;  // continues when the tool has ended
      }
      // Any other file stays where it is; the run still ends with a report.
      if (queue_.empty()) state = TState::Done;
      break;
    }
    case TEnd::Paused:
      if (info_ != TInfo::Offline) SetLabel(TInfo::Paused, prefix_);
      return;  // stays busy
    case TEnd::Aborted: state = current_->mode == kModeForced ? TState::Failed : TState::Cancelled; break;
    case TEnd::Failed: {
      state = TState::Failed;
      // Said with its cause: the server's refusal (with its status), the network, the disk.
      const std::string why = MPHttp->FailureText();
      const std::string text =
          MPHttp->HttpStatus() == 404
              ? "服务器上没有这个文件(HTTP 404)：" + current_->address + "！"
              : "文件下载失败(" + current_->address + ")：" + (why.empty() ? std::string("原因不明") : why) + "！";
      if (!SayFailure(this, text)) return;
      break;
    }
  }
  Continue(state);
}

void TFrmDownload::Continue(TState state) {
  if (state == TState::Failed) runFailed_ = true;
  busy_ = false;
  StartNext();
  if (busy_ || !current_) return;
  if (state != TState::None && runFailed_) state = TState::Failed;
  runFailed_ = false;
  if (current_->done) {
    auto done = current_->done;
    done(current_.get(), state);
  }
}

TPackageSpec TFrmDownload::CheckedSpec(const std::string& file) const {
  TPackageSpec spec;
  spec.file = file;
  spec.length = MPHttp->ContentLength();
  spec.sha256 = current_->sha256;
  spec.computedSha256 = MPHttp->Sha256();
  spec.digestSigned = current_->digestSigned;
  spec.signatureAddress = SignatureAddress(current_->address);
  spec.publicKey = PackagePublicKey();
  return spec;
}

void TFrmDownload::RunAndWait(const std::string& file, const std::string& parameters) {
  TPackageSpec spec = CheckedSpec(file);
  spec.program = file;
  spec.arguments = SplitParams(parameters);
  spec.workDir = FolderOf(file);
  spec.makeExecutable = true;
  spec.needExitZero = false;
  const int mode = current_->mode;
  const bool program = current_->program;
  job_ = std::make_unique<TPackageJob>(
      this, spec,
      [this] {
        imgDown->hide();
        imgPause->hide();
        imgAbort->hide();
        SetLabel(TInfo::Installing, prefix_);
        Press->setValue(100);
      },
      [this, mode, program](TPackageEnd end, const std::string& why) {
        job_.reset();
        common::GuardEvent([&] {
          const bool ok = end == TPackageEnd::Done;
          if (!ok && !SayFailure(this, why)) return;
          Continue(!ok ? TState::Failed : (mode == 1 || program || queue_.empty()) ? TState::Done : TState::None);
        });
      });
}

void TFrmDownload::UnpackArchive(const std::string& file) {
  TPackageSpec spec = CheckedSpec(file);
  spec.program = common::GetAppPath() + kUnpackTool;
  spec.arguments = {"X", "-Y", plinth::NativePath(file)};
  spec.workDir = common::GetAppPath();
  spec.needExitZero = true;
  spec.exitFailureText = "升级包无法解压，升级失败！";
  spec.exitReasonText = "升级包无法解压：";
  spec.installFolder = common::GetAppPath();
  unpacking_ = true;
  job_ = std::make_unique<TPackageJob>(this, spec, nullptr, [this](TPackageEnd end, const std::string& why) {
    job_.reset();
    unpacking_ = false;
    common::GuardEvent([&] {
      if (undoing_) return UndoEnded(end, why);
      const bool ok = end == TPackageEnd::Done;
      if (!ok && !SayFailure(this, why)) return;
      Continue(ok ? TState::Done : TState::Failed);
    });
  });
}

void TFrmDownload::PicturesEnabled(bool enabled) {
  for (QWidget* w : {static_cast<QWidget*>(imgDown), static_cast<QWidget*>(imgPause), static_cast<QWidget*>(imgAbort)})
    if (w->isVisible()) w->setEnabled(enabled);
}

void TFrmDownload::tmr1Timer() {
  if (!busy_ || job_) return;
  if (!IsNetConnected()) {
    if (info_ != TInfo::Offline) {
      tag_ = TTag::Resume;
      MPHttp->Pause();
      SetLabel(TInfo::Offline);
      PicturesEnabled(false);
    }
  } else if (info_ == TInfo::Offline && !checkJob_.Running()) {
    CheckThen(address_, [this] {
      common::GuardEvent([this] {
        if (!busy_ || info_ != TInfo::Offline) return;
        SetLabel(TInfo::Downloading);
        PicturesEnabled(true);
        BeginDownload();
      });
    });
  }
}

void TFrmDownload::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  common::GuardEvent([this] { FormShow(); });
}

void TFrmDownload::FormShow() {
  if (!QString::fromStdString(pictureFile_).trimmed().isEmpty()) LoadBarPicture(imgMe, pictureFile_);
  if (current_ && current_->program) {
    imgDown->setVisible(stall_ == kStallGaveUp);
    imgPause->setVisible(stall_ != kStallGaveUp);
    imgAbort->show();
  }
}

void TFrmDownload::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  cxpnlCenter->setGeometry(rect());
  ArrangeControls();
}

void TFrmDownload::closeEvent(QCloseEvent* event) { event->accept(); }

void TFrmDownload::ArrangeControls() {
  const int h = height();
  const int w = width();
  imgAbort->move(w - imgAbort->width() - 5, h / 2 - imgAbort->height() / 2);
  imgPause->move(imgAbort->x() - imgPause->width() - 5, imgAbort->y());
  imgDown->move(imgPause->pos());
  constexpr int kLabelWidth = 60;
  const int labelLeft = imgPause->x() - kLabelWidth - 2;
  // Undoing, the label also takes the room of the pictures, which are hidden then.
  const int labelWidth = info_ == TInfo::Undoing ? std::max(kLabelWidth, w - labelLeft - 5) : kLabelWidth;
  lblInfo->resize(labelWidth, lblInfo->sizeHint().height());
  lblInfo->move(labelLeft, h / 2 - lblInfo->height() / 2);
  Press->setGeometry(2, h / 2 - 5, lblInfo->x() - 2, 10);
  imgMe->setGeometry(cxpnlCenter->rect());
}

// ---- TDownload_EXE ------------------------------------------------------------------------

TDownload_EXE::TDownload_EXE() : bar_(std::make_unique<TFrmDownload>()), task_(std::make_unique<TTaskObj>()) {
  task_->done = [this](TTaskObj* task, TState state) { TaskDone(task, state); };
}

TDownload_EXE::~TDownload_EXE() { bar_.reset(); }

void TDownload_EXE::Start() {
  if (!task_) return;
  task_->program = true;
  bar_->Enqueue(std::move(task_));
  bar_->StartNext();
}

void TDownload_EXE::TaskDone(TTaskObj*, TState state) {
  if (state == TState::None) return;
  upgrade::CallBack(request_, state);
}

}  // namespace upgrade
