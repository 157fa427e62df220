// The whole upgrade as a person meets it, against a shell pipeline doing the same job.
//
// Ours: the desk's host plug-in and the upgrade plug-in, loaded through the plug-in manager
// from a program folder as the desk loads it, on a real X server (an Xvfb the benchmark starts
// for itself). Each round sends the request of the bench's 检查升级 icon (Config/Bench.lua);
// the signed description offers version 2.0 over the installed 1.0, the upgrade dialog comes
// up with its change log, and as soon as it is on the screen its 升级 button is clicked. Timed
// from that click to the dialog closing, which it does when the unpacking tool's end has been
// reported; the round then checks that the new Upgrade.txt and every file of the package are
// in place. Within the same round, besides (not part of the whole upgrade) the check before
// the click, from the request to the dialog on the screen:
//   download: the click (the download starts in it) to the downloader's Done event, caught on
//             the plug-in's downloader object by the signal's name;
//   check after the last byte: Done to the start of the unpacking tool (its program file
//             opened for exec, seen by inotify on the program folder);
//   install: the tool's start to the new Upgrade.txt written into the program folder, and
//             from there to the dialog closing.
// Nothing of the plug-in's checks is looked into: only the dialog, the request, its events
// and the files, so the benchmark does not change with the way the package is checked.
//
// The floor: one bash pipeline from the same nginx into a program folder laid out alike:
//   curl -s -f -o Download/Corvane.zip URL; openssl dgst -sha256 (compared with the digest
//   the description names); unzip -q into a stage folder; mv of its entries into the program
//   folder; the package removed. Timed from the start of the shell to its end; the shell's
//   own clock (EPOCHREALTIME, read without a process) gives its steps.
// The floor neither checks a signature nor syncs, nor keeps what it replaces.
//
// The package: a zip of a few large files of incompressible data (stored) and some hundreds
// of small text files (deflated), with the new Upgrade.txt; signed with the test key of
// tests/upgrade/keys, its digest named in a signed upgrade.zip. It is built once per size and
// run in the benchmark's temporary folder (under $TMPDIR, else /tmp; when that is a tmpfs, in
// the folder of this program instead, so that both sides write to a disk), which goes at the
// end with everything in it. Before each round the program folders are set back to 1.0: the
// old Upgrade.txt and none of the package's other files, so that neither side replaces more
// than Upgrade.txt.
//
// Rounds are interleaved (ours, floor; floor, ours; ...). Figures: min / median / max over the
// rounds. Targets: for 1 GiB, the check after the last byte at most 10 % of the download's own
// time; the whole upgrade at most 0.8 times the floor.
//
// Run: build-bench/bench/upgrade/bench_upgrade whole [rounds (3)] [MiB ... (256 1024)]
// Needs nginx-light, curl, openssl, unzip and Xvfb; about 4 times the largest size free on
// the disk of the temporary folder.
#include <archive.h>
#include <archive_entry.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/statfs.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nginx.h"
#include "plinth/document.h"
#include "plinth/files.h"
#include "plinth/modal.h"
#include "plinth/plugin.h"
#include "process.h"
#include "signing.h"
#include "uiplugin.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPackage = "Corvane.zip";
constexpr const char* kTool = "QOB_Compress.JW";
constexpr uint64_t kMiB = 1u << 20;
constexpr int kCeilingSeconds = 15 * 60;  // one side of one round

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// ---- the package --------------------------------------------------------------------------

// One file of the package: its name, size, and whether it is incompressible and stored.
struct TPackageFile {
  std::string name;
  uint64_t size;
  bool stored;
};

// A program's files: four large ones that take nearly all of the size, and 420 small pages
// and forms of 1 to 23 KiB.
std::vector<TPackageFile> PackageFiles(uint64_t total) {
  std::vector<TPackageFile> files;
  uint64_t small = 0;
  for (int i = 0; i < 420; ++i) {
    const uint64_t size = 1024 + (static_cast<uint64_t>(i) * 7919 % 23) * 1024;
    files.push_back({(i < 300 ? "Help/chapter" + std::to_string(i / 30) + "/page" + std::to_string(i) + ".html"
                              : "Data/forms/form" + std::to_string(i) + ".xml"),
                     size, false});
    small += size;
  }
  const uint64_t large = total - small;
  files.push_back({"Corvane", large / 16, true});
  files.push_back({"lib/libcorvane_core.so", large * 3 / 16, true});
  files.push_back({"lib/libqt_bundle.so", large / 4, true});
  files.push_back({"Data/tables.db", large - large / 16 - large * 3 / 16 - large / 4, true});
  return files;
}

// Incompressible bytes (splitmix64), different for each seed.
void Noise(uint64_t& state, char* out, size_t size) {
  for (size_t i = 0; i < size; i += 8) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(out + i, &z, std::min<size_t>(8, size - i));
  }
}

// Text that compresses as pages do.
std::string Text(uint64_t size, int seed) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "<p id=\"s" + std::to_string(seed) + "-" + std::to_string(line) + "\">纳税申报表第 " +
            std::to_string(line * 37 % 101) + " 栏：按期填写应纳税额与减免税额。</p>\n";
  text.resize(size);
  return text;
}

// Writes the zip: Upgrade.txt first (as the packages come), then the files.
void WritePackage(const std::string& file, const std::string& upgradeTxt, const std::vector<TPackageFile>& files) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(std::string("cannot write the package: ") + archive_error_string(a));
  const auto add = [&](const std::string& name, uint64_t size, bool stored,
                       const std::function<void(char*, size_t)>& fill) {
    if (stored) {
      archive_write_zip_set_compression_store(a);
    } else {
      archive_write_zip_set_compression_deflate(a);
    }
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    std::vector<char> block(std::min<uint64_t>(size, 4 * kMiB));
    for (uint64_t done = 0; done < size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
      fill(block.data(), n);
      if (archive_write_data(a, block.data(), n) != static_cast<la_ssize_t>(n))
        throw std::runtime_error(archive_error_string(a));
      done += n;
    }
    archive_entry_free(entry);
  };
  add("Upgrade.txt", upgradeTxt.size(), false, [&](char* out, size_t n) { std::memcpy(out, upgradeTxt.data(), n); });
  for (size_t i = 0; i < files.size(); ++i) {
    const TPackageFile& f = files[i];
    if (f.stored) {
      uint64_t state = i * 1000003u + 17;
      add(f.name, f.size, true, [&](char* out, size_t n) { Noise(state, out, n); });
    } else {
      const std::string text = Text(f.size, static_cast<int>(i));
      add(f.name, f.size, false, [&](char* out, size_t n) { std::memcpy(out, text.data(), n); });
    }
  }
  if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  archive_write_free(a);
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(fs::file_size(file), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + file);
  return bytes;
}

void WriteAll(const std::string& file, const std::string& bytes) {
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + file);
}

// ---- the folders and the server -----------------------------------------------------------

// The benchmark's temporary folder: on a disk, gone at the end with everything in it.
QString TemporaryBase(std::string& where) {
  const QString temp = QDir::tempPath();
  struct statfs fsInfo {};
  constexpr long kTmpfs = 0x01021994;
  if (::statfs(temp.toLocal8Bit().constData(), &fsInfo) == 0 && static_cast<long>(fsInfo.f_type) == kTmpfs) {
    const QString beside = QString::fromStdString(fs::canonical("/proc/self/exe").parent_path().string());
    where = beside.toStdString() + " (" + temp.toStdString() + " is a tmpfs)";
    return beside;
  }
  where = temp.toStdString() + " (on a disk)";
  return temp;
}

struct TWorld {
  std::string root, www, ours, floor;
  std::unique_ptr<benchsupport::TNginx> nginx;
  // The package of the current size.
  std::vector<TPackageFile> files;
  std::string sha256;
  std::string upgradeTxt;  // its Upgrade.txt

  explicit TWorld(const std::string& folder) : root(folder) {
    www = root + "/www";
    ours = root + "/ours/";
    floor = root + "/floor/";
    for (const std::string& d : {www + "/pkg", root + "/tmp", ours, floor}) fs::create_directories(d);
    // nginx's workers run as an unprivileged user when it is started as root: they must read.
    for (const std::string& d : {root, www, www + "/pkg"})
      fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    nginx = std::make_unique<benchsupport::TNginx>(root, 8 * kMiB);
    // Both program folders alike: the plug-in, its transport, the unpacking tool, and the
    // settings that trust the test key.
    for (const std::string& app : {ours, floor}) {
      fs::copy_file(UPGRADE_PLUGIN, app + "Upgrade.so");
      fs::copy_file(NET_LIBRARY, app + "libcorvane_net.so");
      fs::copy_file(UNPACK_TOOL, app + kTool);
      WriteAll(app + "Config/Upgrade.ini", "[Signature]\r\nPublicKey=" + upgradetest::PublicKeyLine() + "\r\n");
    }
  }

  std::string PackageUrl() const { return nginx->Url(std::string("pkg/") + kPackage); }
  std::string Description(const std::string& ver) const {
    return "[upgrade]\r\nurl=" + PackageUrl() + "\r\nver=" + ver + "\r\n";
  }

  // The package of the size, signed, and the signed server description naming its digest.
  void Publish(uint64_t size) {
    files = PackageFiles(size);
    upgradeTxt = Description("2.0");
    const std::string package = www + "/pkg/" + kPackage;
    WritePackage(package, upgradeTxt, files);
    {
      const std::string bytes = ReadAll(package);
      sha256 = upgradetest::Sha256Hex(bytes);
      WriteAll(package + ".sig", upgradetest::Sign(bytes));
    }
    const std::string text = "[upgrade]\r\nver=2.0\r\nforce=\r\nparams=\r\nurl=" + PackageUrl() +
                             "\r\nsha256=" + sha256 + "\r\n;VER 2.0 BUILD 1\r\nThe new version.\r\n";
    WriteAll(www + "/pkg/upgrade.zip", text);
    WriteAll(www + "/pkg/upgrade.zip.sig", upgradetest::Sign(text));
  }

  // The program folder back at 1.0: the package's files gone, nothing downloaded.
  void SetBack(const std::string& app) const {
    for (const char* top : {"Corvane", "lib", "Data", "Help", "Download", ".stage"}) fs::remove_all(app + top);
    WriteAll(app + "Upgrade.txt", Description("1.0"));
  }

  // The new version is in place: its Upgrade.txt and every file of the package, at its size.
  std::string Missing(const std::string& app) const {
    if (ReadAll(app + "Upgrade.txt") != upgradeTxt) return "Upgrade.txt is not the new one";
    for (const TPackageFile& f : files) {
      std::error_code ec;
      if (fs::file_size(app + f.name, ec) != f.size || ec) return f.name + " is missing or not whole";
    }
    if (fs::exists(app + "Download/" + kPackage)) return "the package is still there";
    return {};
  }
};

// ---- marks --------------------------------------------------------------------------------

// When a signal of an object was first emitted after Arm, caught by the signal's name (the
// benchmark does not build against the plug-in's classes).
class TSignalMark : public QObject {
  Q_OBJECT

 public:
  bool Connect(QObject* sender, const char* signal) {
    const QMetaObject* meta = sender->metaObject();
    const QMetaMethod hit = metaObject()->method(metaObject()->indexOfSlot("Hit()"));
    for (int i = 0; i < meta->methodCount(); ++i) {
      const QMetaMethod m = meta->method(i);
      if (m.methodType() != QMetaMethod::Signal || m.name() != signal) continue;
      // The dialog and its downloader stay from round to round: connected once.
      disconnect(sender, m, this, hit);
      return static_cast<bool>(connect(sender, m, this, hit, Qt::DirectConnection));
    }
    return false;
  }
  void Arm() { at_ = 0; }
  std::optional<Clock::time_point> At() const {
    const int64_t at = at_.load();
    return at ? std::optional(Clock::time_point(Clock::duration(at))) : std::nullopt;
  }

 public slots:
  void Hit() {
    int64_t none = 0;
    at_.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  }

 private:
  std::atomic<int64_t> at_{0};
};

// Watches the program folder (inotify, on a thread of its own): the unpacking tool's program
// file opened (its exec: its start) and Upgrade.txt written or renamed into place.
class TFolderWatch {
 public:
  explicit TFolderWatch(const std::string& folder) {
    fd_ = ::inotify_init1(IN_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (fd_ < 0 || stop_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
      throw std::runtime_error("cannot watch " + folder);
    thread_ = std::thread([this] { Run(); });
  }
  ~TFolderWatch() {
    const uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(fd_);
    ::close(stop_);
  }
  TFolderWatch(const TFolderWatch&) = delete;
  TFolderWatch& operator=(const TFolderWatch&) = delete;

  void Arm() {
    std::lock_guard guard(lock_);
    toolStarted_.reset();
    versionWritten_.reset();
  }
  std::optional<Clock::time_point> ToolStarted() const {
    std::lock_guard guard(lock_);
    return toolStarted_;
  }
  std::optional<Clock::time_point> VersionWritten() const {
    std::lock_guard guard(lock_);
    return versionWritten_;
  }

 private:
  void Run() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      const Clock::time_point now = Clock::now();
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = e->len ? e->name : "";
        std::lock_guard guard(lock_);
        if ((e->mask & IN_OPEN) && name == kTool && !toolStarted_) toolStarted_ = now;
        if ((e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && name == "Upgrade.txt") versionWritten_ = now;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  int fd_ = -1, stop_ = -1;
  mutable std::mutex lock_;
  std::optional<Clock::time_point> toolStarted_, versionWritten_;
  std::thread thread_;
};

// ---- the two sides ------------------------------------------------------------------------

struct TOurs {
  double dialog = 0;  // before the click: the icon's request to the upgrade dialog on the screen
  double whole = 0, download = 0, checkAfterLastByte = 0, toNewVersion = 0, toClosed = 0;
};

// What a dialog other than the upgrade dialog says: its labels' texts.
std::string Said(QDialog& d) {
  std::string text = d.windowTitle().toStdString();
  for (QLabel* label : d.findChildren<QLabel*>())
    if (!label->text().isEmpty()) text += " | " + label->text().toStdString();
  return text;
}

class TDesk {
 public:
  explicit TDesk(TWorld& world) : world_(world), watch_(world.ours) {
    plinth::SetProgramDir(world.ours);
    host_ = std::make_unique<desk::TUIPlugin>();
    plinth::Orvik().HostPlugin = host_.get();
    plinth::SetModalAnswer([this](QDialog& d) { return Answer(d); });
  }
  ~TDesk() {
    plinth::SetModalAnswer(nullptr);
    plinth::Orvik_Free();
    plinth::Orvik().HostPlugin = nullptr;
    host_.reset();
    plinth::SetProgramDir("");
  }
  TDesk(const TDesk&) = delete;
  TDesk& operator=(const TDesk&) = delete;

  TOurs Round() {
    world_.SetBack(world_.ours);
    ended_ = false;
    failure_.clear();
    clicked_.reset();
    closed_.reset();
    const Clock::time_point asked = Clock::now();
    downloadDone_.Arm();
    watch_.Arm();
    // The request of the bench's 检查升级 icon (Config/Bench.lua): upgrade::req::kCheck.
    auto request = plinth::TakeDataDocument(1);
    plinth::TBSONDocument& doc = request->Document();
    doc.SetString("plugin", "Upgrade.dll");
    doc.SetString("upfile", "Upgrade.txt");
    doc.SetString("StateFile", "Download\\Upgrade.ini");
    doc.SetDouble("ShowResult", 1);
    plinth::Orvik().Invoke("Upgrade.dll", doc);
    // The window's events go on until the dialog has closed (or said why not).
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
      if (ended_) loop.quit();
    });
    look.start(2);
    QTimer::singleShot(kCeilingSeconds * 1000, &loop, [&] {
      failure_ = "no end within " + std::to_string(kCeilingSeconds) + " s";
      loop.quit();
    });
    loop.exec();
    if (!failure_.empty()) throw std::runtime_error("ours: " + failure_);
    if (const std::string missing = world_.Missing(world_.ours); !missing.empty())
      throw std::runtime_error("ours: the new version is not in place: " + missing);
    const auto done = downloadDone_.At();
    const auto tool = watch_.ToolStarted();
    const auto version = watch_.VersionWritten();
    if (!clicked_ || !closed_ || !done || !tool || !version)
      throw std::runtime_error(std::string("ours: a mark is missing:") + (done ? "" : " the downloader's Done") +
                               (tool ? "" : " the tool's start") + (version ? "" : " the new Upgrade.txt"));
    TOurs r;
    r.dialog = Seconds(asked, *clicked_);
    r.whole = Seconds(*clicked_, *closed_);
    r.download = Seconds(*clicked_, *done);
    r.checkAfterLastByte = Seconds(*done, *tool);
    r.toNewVersion = Seconds(*tool, *version);
    r.toClosed = Seconds(*version, *closed_);
    return r;
  }

 private:
  int Answer(QDialog& d) {
    if (d.objectName() != "FrmUpgrade") {
      failure_ = "the desk said: " + Said(d);
      ended_ = true;
      return 1;
    }
    // The person was waiting for it: 升级 is clicked as soon as the dialog is on the screen.
    auto* button = d.findChild<QPushButton*>("btnDown");
    auto* show = new QTimer(&d);
    QObject::connect(show, &QTimer::timeout, &d, [this, &d, button, show] {
      if (!d.windowHandle() || !d.windowHandle()->isExposed()) return;
      show->stop();
      show->deleteLater();
      clicked_ = Clock::now();
      QTest::mouseClick(button, Qt::LeftButton);
      // The download has started in the click; its downloader reports when it has all bytes.
      QObject* downloader = d.findChild<QObject*>("MPHttp");
      if (!downloader || !downloadDone_.Connect(downloader, "RequestDone")) {
        failure_ = "the dialog has no downloader with a RequestDone event";
        d.reject();
      }
    });
    show->start(1);
    const int result = d.exec();
    closed_ = Clock::now();
    ended_ = true;
    return result;
  }

  TWorld& world_;
  TFolderWatch watch_;
  TSignalMark downloadDone_;
  std::unique_ptr<desk::TUIPlugin> host_;
  bool ended_ = false;
  std::string failure_;
  std::optional<Clock::time_point> clicked_, closed_;
};

struct TFloor {
  double whole = 0;
  double download = 0, digest = 0, unzip = 0, rename = 0;  // its steps, by the shell's own clock
};

// The same job in one shell pipeline, timed from its start to its end. The shell notes the
// clock after each step (bash's EPOCHREALTIME, no process of its own) for the breakdown.
TFloor Floor(const TWorld& world) {
  world.SetBack(world.floor);
  static const std::string script =
      "set -e\n"
      "echo $EPOCHREALTIME\n"
      "cd \"$1\"\n"
      "mkdir -p Download\n"
      "curl -s -f -o Download/Corvane.zip \"$2\"\n"
      "echo $EPOCHREALTIME\n"
      "sum=$(openssl dgst -sha256 Download/Corvane.zip)\n"
      "[ \"${sum##*= }\" = \"$3\" ]\n"
      "echo $EPOCHREALTIME\n"
      "unzip -q Download/Corvane.zip -d .stage\n"
      "echo $EPOCHREALTIME\n"
      "mv -f .stage/* .\n"
      "rmdir .stage\n"
      "rm -f Download/Corvane.zip\n"
      "echo $EPOCHREALTIME\n";
  const std::string printed = world.root + "/printed.txt";
  TFloor r;
  r.whole =
      benchsupport::RunTimed("bash", {"-c", script, "floor", world.floor, world.PackageUrl(), world.sha256}, printed)
          .wall;
  if (const std::string missing = world.Missing(world.floor); !missing.empty())
    throw std::runtime_error("floor: the new version is not in place: " + missing);
  // Seconds and microseconds ("1765849872.123456", whatever the locale's decimal sign).
  std::vector<long long> marks;
  std::ifstream in(printed);
  for (std::string line; std::getline(in, line);) {
    std::erase_if(line, [](char c) { return c < '0' || c > '9'; });
    if (!line.empty()) marks.push_back(std::stoll(line));
  }
  if (marks.size() != 5) throw std::runtime_error("floor: the shell's clock marks are missing");
  const auto step = [&](size_t i) { return static_cast<double>(marks[i + 1] - marks[i]) / 1e6; };
  r.download = step(0);
  r.digest = step(1);
  r.unzip = step(2);
  r.rename = step(3);
  return r;
}

// ---- figures ------------------------------------------------------------------------------

void Row(const char* what, std::vector<double> v, const char* unit = "s") {
  std::sort(v.begin(), v.end());
  std::printf("  %-56s %8.3f %8.3f %8.3f %s\n", what, v.front(), v[v.size() / 2], v.back(), unit);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string LoadAverage() {
  std::ifstream load("/proc/loadavg");
  std::string one, five, fifteen;
  load >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void Measure(TWorld& world, TDesk& desk, uint64_t size, int rounds) {
  std::printf("\nbuilding the %llu MiB package ...\n", static_cast<unsigned long long>(size / kMiB));
  std::fflush(stdout);
  world.Publish(size);
  std::vector<TOurs> ours;
  std::vector<TFloor> floor;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      ours.push_back(desk.Round());
      floor.push_back(Floor(world));
    } else {
      floor.push_back(Floor(world));
      ours.push_back(desk.Round());
    }
    std::printf("  round %d: ours %.3f s, floor %.3f s\n", r + 1, ours.back().whole, floor.back().whole);
    std::fflush(stdout);
  }
  const auto column = [&](const auto& side, auto field) {
    std::vector<double> v;
    for (const auto& o : side) v.push_back(o.*field);
    return v;
  };
  std::vector<double> wholeRatio, checkShare, downloadRate;
  for (int r = 0; r < rounds; ++r) {
    wholeRatio.push_back(ours[r].whole / floor[r].whole);
    checkShare.push_back(ours[r].checkAfterLastByte / ours[r].download);
    downloadRate.push_back(static_cast<double>(size) / kMiB / ours[r].download);
  }
  std::printf("whole upgrade of a %llu MiB package (%zu files), %d interleaved rounds, load average %s\n",
              static_cast<unsigned long long>(size / kMiB), world.files.size() + 1, rounds, LoadAverage().c_str());
  std::printf("  %-56s %8s %8s %8s\n", "", "min", "median", "max");
  Row("ours, before the click: the check, to the dialog shown", column(ours, &TOurs::dialog));
  Row("ours: click to the dialog closed, new version in", column(ours, &TOurs::whole));
  Row("  download: click to the downloader's Done", column(ours, &TOurs::download));
  Row("  check after the last byte: Done to the tool's start", column(ours, &TOurs::checkAfterLastByte));
  Row("  install: the tool's start to the new Upgrade.txt", column(ours, &TOurs::toNewVersion));
  Row("  end reported: the new Upgrade.txt to the dialog closed", column(ours, &TOurs::toClosed));
  Row("  download speed", downloadRate, "MiB/s");
  Row("floor: the shell's start to its end", column(floor, &TFloor::whole));
  Row("  curl -s -o (one connection)", column(floor, &TFloor::download));
  Row("  openssl dgst -sha256, compared", column(floor, &TFloor::digest));
  Row("  unzip -q into the stage folder", column(floor, &TFloor::unzip));
  Row("  mv of its entries into the program folder, rm", column(floor, &TFloor::rename));
  const double ratio = Median(wholeRatio), share = Median(checkShare);
  Row("whole upgrade, ours / floor (target <= 0.80)", wholeRatio, "");
  Row("check after the last byte / download (target <= 0.10)", checkShare, "");
  std::printf("  medians: whole %.2f of the floor (%s), check after the last byte %.1f %% of the download (%s)\n",
              ratio, ratio <= 0.8 ? "met" : "NOT MET", share * 100, share <= 0.1 ? "met" : "NOT MET");
  std::fflush(stdout);
}

}  // namespace

int WholeUpgradeMain(int argc, char** argv) {
  try {
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<uint64_t> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(static_cast<uint64_t>(std::max(16, std::atoi(argv[i]))) * kMiB);
    if (sizes.empty()) sizes = {256 * kMiB, 1024 * kMiB};
    cpu_set_t cpus;
    const int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("whole upgrade: on %d processors, load average %s\n", processors, LoadAverage().c_str());
    const benchsupport::TXvfb xvfb;
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::string where;
    const QString base = TemporaryBase(where);
    QTemporaryDir dir(base + "/bench_upgrade-XXXXXX");
    if (!dir.isValid()) throw std::runtime_error("cannot make the temporary folder in " + base.toStdString());
    // The window system's runtime folder: the benchmark's own, not one in /tmp.
    const std::string runtime = dir.path().toStdString() + "/run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    TWorld world(dir.path().toStdString());
    std::printf("X server %s; temporary folder in %s\n", xvfb.Display().c_str(), where.c_str());
    TDesk desk(world);
    for (const uint64_t size : sizes) Measure(world, desk, size, rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_upgrade whole: %s\n", e.what());
    return 1;
  }
  return 0;
}

#include "bench_whole_upgrade.moc"
