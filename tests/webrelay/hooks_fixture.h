// The library's hooks taken over for one test, as the desk takes them over: message boxes
// recorded and answered, the clock fixed; and a browser that
// records the addresses it is started with.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "webrelay/hooks.h"

namespace webtest {

struct Box {
  std::string text;
  std::string title;
  unsigned style = 0;
};

// Installs the two hooks in the loaded library while it lives.
class HookScope {
 public:
  HookScope() {
    boxes.clear();
    answer = webrelay::kAnswerYes;
    clock = 0;
    setBox_ = webrelay::HookSetter<WebrelaySetMessageBoxFn>(WEBRELAY_LIBRARY, webrelay::kSetMessageBox);
    setClock_ = webrelay::HookSetter<WebrelaySetClockFn>(WEBRELAY_LIBRARY, webrelay::kSetClock);
    if (!setBox_ || !setClock_) {
      ADD_FAILURE() << "the library has no hook setters";
      return;
    }
    setBox_(&Answer);
    setClock_(&Clock);
  }
  ~HookScope() {
    if (setBox_) setBox_(nullptr);
    if (setClock_) setClock_(nullptr);
  }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;

  // Leaves message boxes to the library's own (the modal seam of plinth).
  void OwnBoxes() {
    if (setBox_) setBox_(nullptr);
  }

  // Noon of a local date.
  static long long LocalNoon(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&t));
  }

  static inline std::vector<Box> boxes;
  static inline int answer = webrelay::kAnswerYes;
  static inline long long clock = 0;  // 0: the real time

 private:
  static int Answer(const char* text, const char* title, unsigned style) {
    boxes.push_back({text, title, style});
    return answer;
  }
  static long long Clock() { return clock ? clock : static_cast<long long>(std::time(nullptr)); }

  WebrelaySetMessageBoxFn setBox_ = nullptr;
  WebrelaySetClockFn setClock_ = nullptr;
};

// A browser program that appends each address it is started with to a file.
class FakeBrowser {
 public:
  explicit FakeBrowser(const std::string& folder) : program_(folder + "browser.sh"), log_(folder + "opened.txt") {
    testsupport::WriteFile(program_, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + log_ + "'\n");
    ::chmod(program_.c_str(), 0755);
  }
  const std::string& Program() const { return program_; }

  // The argument lists it was started with, once count of them have arrived (waiting up
  // to wait for them).
  std::vector<std::vector<std::string>> Opened(std::size_t count = 1,
                                               std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
    std::vector<std::vector<std::string>> runs;
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
      runs = Read();
      if (runs.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return runs;
  }

 private:
  std::vector<std::vector<std::string>> Read() const {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> args;
      const int n = std::atoi(line.c_str());
      for (int i = 0; i < n && std::getline(in, line); ++i) args.push_back(line);
      if (static_cast<int>(args.size()) == n) runs.push_back(args);
    }
    return runs;
  }

  std::string program_;
  std::string log_;
};

}  // namespace webtest
