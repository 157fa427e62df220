// The stand-in library: its module, the makers of its classes and shared helpers.
#pragma once

#include <curl/curl.h>

#include <string>

#include "automation/server.h"

namespace standins {

using namespace automation;

Module& StandinsModule();

// Makers of the creatable classes; each returns a new object with one reference.
IDispatch* NewDictionary();
IDispatch* NewVector();
IDispatch* NewReg();
IDispatch* NewMemFile();
IDispatch* NewJsonTransformer();
IDispatch* NewNetCheck();
IDispatch* NewXmlDom();
IDispatch* NewSendLog();

// The libcurl functions the stand-ins use. libcurl, and with it the TLS, Kerberos and LDAP
// libraries it needs, is loaded the first time a transfer is set up rather than with this
// library, so a program that never makes a transfer never maps it.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// A libcurl write function that drops the answer's body.
size_t Discard(char*, size_t size, size_t count, void*);

// Loads libcurl and runs its process-wide set-up, both once. Null when libcurl or one of its
// functions cannot be found (logged once): no transfer can be set up then.
const Curl* EnsureCurl();

// The largest XML or JSON text the parsers take.
constexpr std::size_t kMaxParseSize = 16 * 1024 * 1024;

}  // namespace standins
