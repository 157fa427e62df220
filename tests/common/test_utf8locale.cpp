// The switch to a UTF-8 character type that every program makes at its start: whatever
// locale the environment names, the process and the programs it starts get UTF-8, and the
// other categories keep what the environment gave them.
#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "common/utf8locale.h"

namespace {

const char* const kVariables[] = {"LANG",       "LANGUAGE",    "LC_ALL",      "LC_CTYPE", "LC_NUMERIC",
                                  "LC_COLLATE", "LC_MESSAGES", "LC_MONETARY", "LC_TIME"};

using Environment = std::map<std::string, std::string>;

// Sets exactly the given locale variables for one case; the process's locale and variables
// come back afterwards.
class LocaleScope {
 public:
  explicit LocaleScope(const Environment& set) : locale_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
    std::setlocale(LC_ALL, "C");
  }
  ~LocaleScope() {
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::setlocale(LC_ALL, locale_.c_str());
  }

 private:
  std::string locale_;
  Environment saved_;
};

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// What `locale <args>` prints in a program started from this one, without the line break.
std::string ChildLocale(const std::string& args) {
  FILE* out = popen(("locale " + args + " 2>/dev/null").c_str(), "r");
  if (!out) return "(locale did not start)";
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  pclose(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

struct Case {
  const char* name;
  Environment given;
  // The locale variables afterwards (unset where absent), and the numeric category in this
  // process and in a program started from it.
  Environment after;
  const char* numeric;
};

// The category's locale in `locale`'s report of a program started from this one ("POSIX"
// reported as "C", the same locale).
std::string ChildCategory(const std::string& category) {
  const std::string report = "\n" + ChildLocale("");
  const size_t at = report.find("\n" + category + "=");
  if (at == std::string::npos) return "(not reported)";
  std::string value = report.substr(at + category.size() + 2, report.find('\n', at + 1) - at - category.size() - 2);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value == "POSIX" ? "C" : value;
}

TEST(Utf8Locale, EveryStartGetsUtf8AndKeepsTheOtherCategories) {
  const Case cases[] = {
      {"no variable at all", {}, {{"LC_CTYPE", "C.UTF-8"}}, "C"},
      {"LANG=C", {{"LANG", "C"}}, {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, "C"},
      {"LANG=POSIX", {{"LANG", "POSIX"}}, {{"LANG", "POSIX"}, {"LC_CTYPE", "C.UTF-8"}}, "C"},
      {"already UTF-8", {{"LANG", "C.UTF-8"}}, {{"LANG", "C.UTF-8"}}, "C.UTF-8"},
      {"only the character type is C",
       {{"LC_CTYPE", "C"}, {"LANG", "C.UTF-8"}},
       {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C.UTF-8"}},
       "C.UTF-8"},
      {"LC_ALL=C over the other variables",
       {{"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}, {"LC_NUMERIC", "C.UTF-8"}, {"LANG", "C.UTF-8"}},
       {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}},
       "C"},
      {"a locale this system lacks",
       {{"LANG", "xx_YY.GB18030"}, {"LC_NUMERIC", "C.UTF-8"}},
       {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}},
       "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocaleScope scope(c.given);
    common::UseUtf8Locale();
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    for (const char* name : kVariables) {
      const auto expected = c.after.find(name);
      EXPECT_EQ(Variable(name), expected == c.after.end() ? std::nullopt : std::optional(expected->second)) << name;
    }
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), c.numeric);
    EXPECT_EQ(ChildLocale("charmap"), "UTF-8") << "a program started from this one";
    EXPECT_EQ(ChildCategory("LC_CTYPE"), std::setlocale(LC_CTYPE, nullptr));
    EXPECT_EQ(ChildCategory("LC_NUMERIC"), c.numeric);
  }
}

}  // namespace
