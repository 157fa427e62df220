// The switch to a UTF-8 character type at a program's start; see common/utf8locale.h.
// Kept apart from the framework (no Qt), so that the tools without it link it too.
#include "common/utf8locale.h"

#include <langinfo.h>
#include <strings.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace common {

namespace {

bool Utf8CharacterType() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

// The categories that LC_ALL overrides besides the character type.
constexpr const char* kOtherCategories[] = {"LC_COLLATE",   "LC_MESSAGES",    "LC_MONETARY",      "LC_NUMERIC",
                                            "LC_TIME",      "LC_PAPER",       "LC_NAME",          "LC_ADDRESS",
                                            "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

}  // namespace

void UseUtf8Locale() {
  // Fails, leaving every category "C", where the environment names a locale this system lacks.
  const bool applied = std::setlocale(LC_ALL, "") != nullptr;
  if (Utf8CharacterType()) return;

  // "zh_CN.GB18030" and "de_DE@euro" give "zh_CN" and "de_DE"; "C" and "POSIX" have no
  // UTF-8 form of their own name.
  std::string language = std::setlocale(LC_CTYPE, nullptr);
  language = language.substr(0, language.find_first_of(".@"));
  std::string chosen;
  for (const std::string& name :
       {language == "C" || language == "POSIX" ? std::string() : language + ".UTF-8", std::string("C.UTF-8")}) {
    if (!name.empty() && std::setlocale(LC_CTYPE, name.c_str()) && Utf8CharacterType()) {
      chosen = name;
      break;
    }
  }
  if (chosen.empty()) return;  // No UTF-8 locale on this system at all: nothing to switch to.

  // Where one locale holds for every category (LC_ALL's, or "C" where the environment's
  // could not be set), it moves to LANG, which every category then falls back to, and the
  // character type alone is set apart. Otherwise the other categories stay as they are.
  const char* all = std::getenv("LC_ALL");
  const std::string everywhere = !applied ? "C" : all && *all ? all : "";
  if (!everywhere.empty()) {
    for (const char* category : kOtherCategories) unsetenv(category);
    unsetenv("LC_ALL");
    setenv("LANG", everywhere.c_str(), 1);
  }
  setenv("LC_CTYPE", chosen.c_str(), 1);
}

}  // namespace common
