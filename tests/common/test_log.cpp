// The monthly log file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "common/log.h"
#include "common/route.h"
#include "plinth/errors.h"
#include "testsupport.h"

namespace {

using namespace common;
using namespace std::chrono;

local_seconds At(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

class TaxLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTime(At(2024, 3, 5, 14, 7, 9)); }
  void TearDown() override { TTaxLog::SetClock({}); }
  static void SetTime(local_seconds t) {
    TTaxLog::SetClock([t] { return t; });
  }
  testsupport::AppFolder app;
};

TEST_F(TaxLogTest, FirstEntryCreatesFolderAndFileWithExactBytes) {
  ASSERT_FALSE(app.Exists("Log"));
  TTaxLog::Log("abc");
  EXPECT_EQ(app.Read("Log/LOG202403.log"), "2024-03-05 14:07:09\r\nabc\r\n\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((app.Path() + "Log/LOG202403.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "only this account reads the log, and only it can lock it";
  SetTime(At(2024, 3, 31, 23, 59, 59));
  TTaxLog::Log("def");
  EXPECT_EQ(app.Read("Log/LOG202403.log"),
            "2024-03-05 14:07:09\r\nabc\r\n\r\n"
            "2024-03-31 23:59:59\r\ndef\r\n\r\n");
}

TEST_F(TaxLogTest, TextIsWrittenAsItIs) {
  struct Case {
    std::string text, entry;
  } cases[] = {
      {"", "2024-03-05 14:07:09\r\n\r\n\r\n"},
      {"line1\r\nline2\nline3\r", "2024-03-05 14:07:09\r\nline1\r\nline2\nline3\r\r\n\r\n"},
      {"程序已经运行!",
       "2024-03-05 14:07:09\r\n\xE7\xA8\x8B\xE5\xBA\x8F\xE5\xB7\xB2\xE7\xBB\x8F\xE8\xBF\x90\xE8\xA1\x8C!\r\n\r\n"},
      {std::string("a\0b", 3), std::string("2024-03-05 14:07:09\r\na\0b\r\n\r\n", 28)},
  };
  std::string expected;
  for (const auto& c : cases) {
    TTaxLog::Log(c.text);
    expected += c.entry;
  }
  EXPECT_EQ(app.Read("Log/LOG202403.log"), expected);
}

TEST_F(TaxLogTest, FileNameFollowsTheMonth) {
  struct Case {
    local_seconds at;
    const char* name;
  } cases[] = {
      {At(2024, 1, 1, 0, 0, 0), "LOG202401.log"},
      {At(2023, 12, 31, 23, 59, 59), "LOG202312.log"},
      {At(999, 7, 4, 1, 2, 3), "LOG099907.log"},
  };
  for (const auto& c : cases) {
    SetTime(c.at);
    EXPECT_EQ(TTaxLog::GetLogFileName(), app.Path() + "Log/" + c.name);
  }
  SetTime(At(2023, 12, 1, 8, 5, 3));
  TTaxLog::Log("x");
  EXPECT_EQ(app.Read("Log/LOG202312.log"), "2023-12-01 08:05:03\r\nx\r\n\r\n");

  // The system clock again.
  TTaxLog::SetClock({});
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[32];
  std::snprintf(name, sizeof name, "LOG%04d%02d.log", tm.tm_year + 1900, tm.tm_mon + 1);
  EXPECT_EQ(TTaxLog::GetLogFileName(), app.Path() + "Log/" + name);
}

TEST_F(TaxLogTest, WriteToFileAppendsToTheNamedFile) {
  app.Write("other.log", "old\r\n");
  TTaxLog::WriteToFile(app.Path() + "other.log", "new");
  EXPECT_EQ(app.Read("other.log"), "old\r\n2024-03-05 14:07:09\r\nnew\r\n\r\n");
  std::filesystem::create_directories(app.Path() + "Sub");
  TTaxLog::WriteToFile(app.Path() + R"(sub\created.log)", "n");  // Windows separators, any case
  EXPECT_EQ(app.Read("Sub/created.log"), "2024-03-05 14:07:09\r\nn\r\n\r\n");
}

TEST_F(TaxLogTest, AFileThatCannotBeOpenedRaises) {
  const std::string inMissingFolder = app.Path() + "missing/x.log";
  try {
    TTaxLog::WriteToFile(inMissingFolder, "x");
    ADD_FAILURE() << "no error";
  } catch (const plinth::ETax& e) {
    EXPECT_NE(std::string(e.what()).find(inMissingFolder), std::string::npos) << e.what();
  }
  std::filesystem::create_directories(app.Path() + "dir.log");
  EXPECT_THROW(TTaxLog::WriteToFile(app.Path() + "dir.log", "x"), plinth::ETax);
}

// A log that cannot be written, for a caller that goes on: nothing is raised, and the warning
// channel says why the entry was not written and what it said.
TEST_F(TaxLogTest, AnEntryThatCannotBeWrittenIsWarnedOfWithItsCause) {
  std::filesystem::create_directories(app.Path() + "Log/LOG202403.log");  // a folder in its place
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
        if (type == QtWarningMsg) warnings << m;
      });
  EXPECT_NO_THROW(TTaxLog::LogOrWarn("升级检查失败"));
  qInstallMessageHandler(previous);
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].contains(QStringLiteral("无法写入文件"))) << warnings[0].toStdString();
  EXPECT_TRUE(warnings[0].contains(QStringLiteral("升级检查失败"))) << warnings[0].toStdString();

  std::filesystem::remove(app.Path() + "Log/LOG202403.log");
  TTaxLog::LogOrWarn("写得下");
  EXPECT_EQ(app.Read("Log/LOG202403.log"), "2024-03-05 14:07:09\r\n写得下\r\n\r\n");
  EXPECT_EQ(warnings.size(), 1) << "a written entry warns of nothing";
}

// A pipe or a link planted at this month's log: the entry is refused with its cause, nothing
// outside is written, and the writer never waits (run in a child with a ceiling).
TEST_F(TaxLogTest, APipeOrLinkAtTheLogIsRefusedWithoutWaiting) {
  enum class Plant { Pipe, Link, LinkedFolder };
  const std::pair<Plant, const char*> cases[] = {{Plant::Pipe, "它不是普通文件"},
                                                 {Plant::Link, "它是一个链接"},
                                                 {Plant::LinkedFolder, "它所在的文件夹是一个链接"}};
  for (const auto& [plant, cause] : cases) {
    SCOPED_TRACE(cause);
    testsupport::AppFolder folder;
    folder.Write("elsewhere/LOG202403.log", "precious");
    std::filesystem::create_directories(folder.Path() + "Log");
    const std::string log = folder.Path() + "Log/LOG202403.log";
    if (plant == Plant::Pipe) {
      ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    }
    if (plant == Plant::Link) std::filesystem::create_symlink(folder.Path() + "elsewhere/LOG202403.log", log);
    if (plant == Plant::LinkedFolder) {
      // A folder link planted by another user: only root can make one here.
      if (::geteuid() != 0) continue;
      std::filesystem::remove(folder.Path() + "Log");
      std::filesystem::create_directory_symlink(folder.Path() + "elsewhere", folder.Path() + "Log");
      ASSERT_EQ(::lchown((folder.Path() + "Log").c_str(), 65534, 65534), 0);
    }
    const std::string expected = "无法写入文件(" + log + ")：" + cause;
    EXPECT_EQ(testsupport::RunChildWithin(
                  [&] {
                    try {
                      TTaxLog::Log("x");
                    } catch (const plinth::ETax& e) {
                      return e.what() == expected;
                    }
                    return false;
                  },
                  10),
              0);
    EXPECT_EQ(folder.Read("elsewhere/LOG202403.log"), "precious");
  }
}

// Another account's lock on the log, on a log file it owns or in a Log folder it owns: the
// entry never waits for it (each case in a child with a ceiling). A log of ours that it opened
// while it could (made before logs were private) takes the entry all the same; its own file or
// folder refuses the entry, saying whose it is, and is left as it was.
TEST_F(TaxLogTest, AnotherAccountsLockNeverKeepsTheWriter) {
  testsupport::OtherAccount account;
  if (!account.Made()) GTEST_SKIP() << account.Why();
  const std::string before = "2024-03-01 08:00:00\r\nbefore\r\n\r\n";
  struct Case {
    const char* what;
    bool itsFile, itsFolder;
    std::string refusal;  // "" when the entry is written
  };
  const Case cases[] = {
      {"our log from before, held by it", false, false, ""},
      {"its log, held by it", true, false, "它属于另一个用户(" + account.Name() + ")"},
      {"its Log folder", true, true, "它所在的文件夹属于另一个用户(" + account.Name() + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::AppFolder folder;
    ::chmod(folder.Path().c_str(), 0755);  // the other account may look in
    folder.Write("Log/LOG202403.log", before);
    const std::string log = folder.Path() + "Log/LOG202403.log";
    ::chmod(log.c_str(), 0644);
    if (c.itsFile) {
      ASSERT_TRUE(account.Give(log));
    }
    if (c.itsFolder) {
      ASSERT_TRUE(account.Give(folder.Path() + "Log"));
    }
    testsupport::ForeignLock held(account, log);
    ASSERT_TRUE(held.Held()) << held.Said();
    const std::string refusal = "无法写入文件(" + log + ")：" + c.refusal;
    EXPECT_EQ(testsupport::RunChildWithin(
                  [&] {
                    try {
                      TTaxLog::Log("x");
                      return c.refusal.empty();
                    } catch (const plinth::ETax& e) {
                      if (e.what() != refusal) std::printf("%s\n", e.what());
                      return e.what() == refusal;
                    }
                  },
                  10),
              0);
    EXPECT_EQ(folder.Read("Log/LOG202403.log"),
              c.refusal.empty() ? before + "2024-03-05 14:07:09\r\nx\r\n\r\n" : before);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.itsFile ? 0644u : 0600u) << "ours is narrowed, its own is left alone";
  }
}

TEST_F(TaxLogTest, EntriesOfConcurrentWritersNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kEntries = 300;
  auto textOf = [](int t, int i) {
    // Sizes from a few bytes to well past a page, so that short writes would show.
    return "T" + std::to_string(t) + "-" + std::to_string(i) + ":" +
           std::string(static_cast<size_t>((i % 7) * 9000 + i), static_cast<char>('a' + t)) + "\r\nend";
  };
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < kEntries; ++i) TTaxLog::Log(textOf(t, i));
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");

  std::map<std::string, int> seen;
  const std::string content = app.Read("Log/LOG202403.log");
  const std::string stamp = "2024-03-05 14:07:09\r\n";
  size_t pos = 0;
  int next[kThreads] = {};
  while (pos < content.size()) {
    ASSERT_EQ(content.compare(pos, stamp.size(), stamp), 0) << "entry at byte " << pos;
    pos += stamp.size();
    size_t end = content.find("\r\n\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string text = content.substr(pos, end - pos);
    int t = text[1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << text.substr(0, 20);
    // Each thread's entries arrive whole and in its own order.
    ASSERT_EQ(text, textOf(t, next[t])) << "entry at byte " << pos;
    ++next[t];
    pos = end + 4;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEntries);
}

}  // namespace
