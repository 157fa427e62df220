// The stand-in library: its module, the makers of its classes and shared helpers.
#pragma once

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

// The largest XML or JSON text the parsers take.
constexpr std::size_t kMaxParseSize = 16 * 1024 * 1024;

}  // namespace standins
