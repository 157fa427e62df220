/*
 * Helpers for the beaconry tests: building report documents, reading the record XML files and the
 * outbox JSON lines back as counts, running the record driver as a separate process, and waiting
 * for the program under test to move. The driver runs directly, under setpriv as uid and gid
 * 65534, or under strace; RunDriver and TraceDriver share one command builder. WaitForChange
 * sleeps on inotify watches of the given folders plus an optional descriptor, which
 * BeaconryTest::WaitFor sets to the fake component's eventfd. BeaconryTest::SetUp registers the
 * fake component and resets it before each test, and TearDown resets it again.
 */
#include "fixture.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <QProcess>

#include "automation/registry.h"
#include "beaconry/plugin_beaconry.h"
#include "beaconry/records.h"
#include "common/log.h"
#include "common/xmldoc.h"
#include "plinth/fd.h"

namespace fs = std::filesystem;

namespace beaconry_test {

// dlopen of an already loaded path returns the same handle, so every call reaches the same control
// table and the same state.
const FakeSendLogControl& Fake() { return FakeSendLogAt(FAKE_SENDLOG); }

plinth::TBSONDocument Report(const std::string& key, const std::string& version) {
  plinth::TBSONDocument d;
  d.SetInt(plinth::kReqCmd, beaconry::req::kReport);
  d.SetString(beaconry::keys::kFProductID, "1");
  d.SetString(beaconry::keys::kFProductVer, version);
  d.SetString(beaconry::keys::kFLKUser, "张三");
  d.SetString(beaconry::keys::kFFunctionKey, key);
  return d;
}

// Joins records with " / " and days with ";", as user|day:key=count,key=count; for example, one
// user with two functions on one day gives "user|day:A=2,B=1".
std::string Summary(const std::string& xmlBytes) {
  const common::TXmlDocument doc = common::TXmlDocument::Parse(xmlBytes);
  std::string out;
  for (const auto& record : doc.Root().Children()) {
    if (!out.empty()) out += " / ";
    out += record.FirstChild("FLKUser").Text() + "|";
    bool firstDay = true;
    for (const auto& day : record.Children()) {
      if (day.Name() != "FOperationDays") continue;
      out += (firstDay ? "" : ";") + day.Attribute("FOperationDay") + ":";
      firstDay = false;
      bool firstFunction = true;
      for (const auto& f : day.Children()) {
        out += (firstFunction ? "" : ",") + f.Attribute("FFunctionKey") + "=" + f.Attribute("FOperationCount");
        firstFunction = false;
      }
    }
  }
  return out;
}

// Builds a single record with a single day holding the given functions in order; for example,
// {{"A", 2}} adds one FFunctions element with key A and count 2.
std::string RecordFileOf(const std::vector<std::pair<std::string, int>>& functions) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Behavior><Data><FProductID>1</FProductID>"
      "<FProductVer>2.1.0</FProductVer><FProductRegNO>0</FProductRegNO><FAccountName>0</FAccountName>"
      "<FAccountUser>0</FAccountUser><FLKUser>0</FLKUser><FAdditionalInfo>0</FAdditionalInfo>"
      "<FOperationDays FOperationDay=\"20240305\">";
  for (const auto& [key, count] : functions)
    text += "<FFunctions FFunctionKey=\"" + key + "\" FOperationCount=\"" + std::to_string(count) + "\"/>";
  return text + "</FOperationDays></Data></Behavior>";
}

// Adds FOperationCount from every FFunctions element three levels below the root; a count that is
// not a number makes std::stol throw.
long UsesInFile(const std::string& path) {
  long counted = 0;
  const auto doc = common::TXmlDocument::Parse(testsupport::ReadFile(path));
  for (const auto& record : doc.Root().Children())
    for (const auto& day : record.Children())
      for (const auto& f : day.Children())
        if (f.Name() == "FFunctions") counted += std::stol(f.Attribute("FOperationCount"));
  return counted;
}

// The listing is not recursive, and only .xml files and files with the sending suffix count; any
// other file in dir is ignored.
long WaitingUses(const std::string& dir) {
  long counted = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".xml") || name.ends_with(beaconry::kSendingEnd)) counted += UsesInFile(e.path().string());
  }
  return counted;
}

// Each outbox line is one JSON record or an array of records, and the counts are strings; sums
// accumulate per key across lines, and a missing outbox gives an empty map.
std::map<std::string, long> DeliveredKeys(const std::string& outbox) {
  std::map<std::string, long> keys;
  if (!fs::exists(outbox)) return keys;
  std::istringstream lines(testsupport::ReadFile(outbox));
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json json = nlohmann::json::parse(line);
    for (const auto& record : json.is_array() ? json : nlohmann::json::array({json}))
      for (const auto& day : record.at("FOperationDays"))
        for (const auto& f : day.at("FFunctions"))
          keys[f.at("FFunctionKey").get<std::string>()] += std::stol(f.at("FOperationCount").get<std::string>());
  }
  return keys;
}

long DeliveredUses(const std::string& outbox) {
  long counted = 0;
  for (const auto& [key, uses] : DeliveredKeys(outbox)) counted += uses;
  return counted;
}

namespace {

// The program and arguments that start the driver as asked; trace: where strace writes.
std::pair<QString, QStringList> DriverCommand(const std::string& folder, int reports, const DriverRun& how,
                                              const std::vector<std::string>& trace) {
  // The trace arguments given by the caller go before the run's own strace arguments.
  QStringList args = {RECORD_DRIVER, QString::fromStdString(folder), QString::number(reports)};
  std::vector<std::string> strace = trace;
  strace.insert(strace.end(), how.strace.begin(), how.strace.end());
  if (!strace.empty()) {
    // The driver's own thread, where it records and hands over, is the one traced.
    QStringList before = {"-qq"};
    // Without an output file from the caller, strace's output is discarded.
    if (trace.empty()) before += QStringList{"-o", "/dev/null"};
    if (how.asNobody) before += QStringList{"-u", "nobody"};
    for (const std::string& a : strace) before += QString::fromStdString(a);
    return {"strace", before + args};
  }
  if (how.asNobody) return {"/usr/bin/setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + args};
  // With no wrapper, the driver path itself becomes the program and the rest stays as its
  // arguments.
  const QString program = args.takeFirst();
  return {program, args};
}

}  // namespace

// An empty result means nobody can run the driver; otherwise it is the reason why not.
std::string WhyNobodyCannotRunTheDriver() {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
    return "it needs root to run the reporting process as another account";
  QProcess probe;
  // The driver path reaches the shell as $0, so test -x checks it with nobody's permissions.
  probe.start("/usr/bin/setpriv",
              {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c", "test -x \"$0\"", RECORD_DRIVER});
  if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) return {};
  return "the account nobody cannot reach the reporting program (" + std::string(RECORD_DRIVER) +
         "): the build folder is closed to other accounts";
}

long RunDriver(const std::string& folder, int reports, const DriverRun& how, bool* killed) {
  QProcess driver;
  const auto [program, args] = DriverCommand(folder, reports, how, {});
  driver.start(program, args);
  EXPECT_TRUE(driver.waitForStarted());
  EXPECT_TRUE(driver.waitForFinished(600000));
  // 128 + SIGKILL (137) is the exit code of a child killed that way and reported through a shell
  // or strace.
  if (killed) *killed = driver.exitStatus() == QProcess::CrashExit || driver.exitCode() == 128 + SIGKILL;
  const std::string out = driver.readAllStandardOutput().toStdString();
  // Only the last "written N" line counts; for output "written 3\nwritten 7\n" the result is 7,
  // and with no such line it is 0.
  const std::regex line("written ([0-9]+)\n");
  long last = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    last = std::stol((*it)[1]);
  return last;
}

std::vector<std::string> TraceDriver(const std::string& folder, int reports, const std::string& calls,
                                     const DriverRun& how) {
  // The name is appended directly, so folder must end with a separator.
  const std::string file = folder + "driver.trace";
  QProcess driver;
  // -y shows the paths behind descriptors, and trace= limits the log to the given calls.
  const auto [program, args] = DriverCommand(folder, reports, how, {"-y", "-o", file, "-e", "trace=" + calls});
  driver.start(program, args);
  EXPECT_TRUE(driver.waitForStarted());
  EXPECT_TRUE(driver.waitForFinished(600000));
  std::vector<std::string> lines;
  std::istringstream text(testsupport::ReadFile(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  fs::remove(file);
  return lines;
}

// Returns the 1-based position of the nth matching line among the lines for call, or 0 when there
// is none; for write(a), write(b x), write(b y) with texts {"b"} and nth 2, the result is 3.
int CallNumber(const std::vector<std::string>& lines, const std::string& call, const std::vector<std::string>& texts,
               int nth) {
  int number = 0;
  for (const std::string& line : lines) {
    if (!line.starts_with(call + "(")) continue;
    ++number;
    bool all = true;
    for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
    if (all && --nth == 0) return number;
  }
  return 0;
}

// The fake is registered before it is reset, so the reset reaches the library the automation layer
// loads; the clock then reads the test's now.
void BeaconryTest::SetUp() {
  automation::SetRegistryPath("");
  ASSERT_EQ(automation::RegisterServerLibrary(FAKE_SENDLOG), automation::S_OK);
  Fake().Reset();
  beaconry::SetClock([this] { return now.load(); });
}

void BeaconryTest::TearDown() {
  Fake().Reset();
  beaconry::SetClock({});
}

// Sorted names without the lock file; a missing folder gives an empty list.
std::vector<std::string> BeaconryTest::RecordFiles() const {
  std::vector<std::string> names;
  if (!fs::exists(RecordDir())) return names;
  for (const auto& e : fs::directory_iterator(RecordDir()))
    if (e.path().filename() != beaconry::kRecordLockFile) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string BeaconryTest::MonthlyLog() const {
  const std::string file = common::TTaxLog::GetLogFileName();
  return fs::exists(file) ? testsupport::ReadFile(file) : std::string();
}

int BeaconryTest::LogCount(const std::string& text) const {
  const std::string log = MonthlyLog();
  int n = 0;
  // Counts occurrences that do not overlap: "aa" in "aaaa" counts 2.
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

namespace {

// Reads until read fails, so fd must be nonblocking; for an eventfd a single read already resets
// it.
void Drain(int fd) {
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

// Returns true as soon as condition holds and false once limit passes; every wake leads back to a
// fresh check of the condition.
bool WaitForChange(const std::function<bool()>& condition, const std::vector<std::string>& folders, seconds limit,
                   int extraFd) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) throw std::runtime_error("inotify_init1 failed");
  const plinth::TFd closer(watch);
  constexpr std::uint32_t kEvents =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
  const auto until = steady_clock::now() + limit;
  for (;;) {
    // Watching a folder again is harmless; one made since the last round is watched from now on,
    // and the condition is checked only after that, so no change slips between.
    for (const std::string& folder : folders) (void)::inotify_add_watch(watch, folder.c_str(), kEvents);
    Drain(watch);
    if (extraFd >= 0) Drain(extraFd);
    if (condition()) return true;
    const auto left = duration_cast<milliseconds>(until - steady_clock::now());
    if (left <= 0ms) return false;
    // With no extra descriptor only the first entry is polled; the extra millisecond keeps a wait
    // shorter than 1 ms from truncating to a zero timeout and spinning.
    pollfd fds[2] = {{watch, POLLIN, 0}, {extraFd, POLLIN, 0}};
    (void)::poll(fds, extraFd >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1);
  }
}

plinth::TBSONDocument Use(const std::string& key) {
  plinth::TBSONDocument d = Report(key);
  d.SetString("FAccountName", "0");
  d.SetString("FAccountUser", "0");
  return d;
}

// The runner captures by reference, so it is joined before returning; a call that stays blocked
// after the pipe is opened keeps join waiting.
bool ReturnsWithoutBlocking(const std::function<void()>& call, const std::string& pipe, seconds limit) {
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread runner([&] {
    call();
    done.set_value();
  });
  const bool inTime = returned.wait_for(limit) == std::future_status::ready;
  if (!inTime) {
    // Opened for reading and writing, a named pipe wakes a blocked reader as well as a blocked writer.
    const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  runner.join();
  return inTime;
}

// Wakes on changes in the app folder, the record folder and the log folder, and on the fake
// component's eventfd.
bool BeaconryTest::WaitFor(const std::function<bool()>& condition, seconds limit) const {
  const std::string logDir = fs::path(common::TTaxLog::GetLogFileName()).parent_path().string();
  return WaitForChange(condition, {app.Path(), RecordDir(), logDir}, limit, Fake().ChangeFd());
}

// Does nothing when /dev/shm is missing or the temporary folder fails; memoryRecords_ keeps the
// QTemporaryDir alive, and the folder is removed when it is destroyed.
void BeaconryTest::RecordsInMemory() {
  if (!fs::is_directory("/dev/shm")) return;
  auto dir = std::make_unique<QTemporaryDir>("/dev/shm/beaconry-test-XXXXXX");
  if (!dir->isValid()) return;
  fs::remove_all(app.Path() + "LKLOG");  // the link itself, when there is one
  fs::create_directory_symlink(dir->path().toStdString(), app.Path() + "LKLOG");
  memoryRecords_ = std::move(dir);
}

}  // namespace beaconry_test
