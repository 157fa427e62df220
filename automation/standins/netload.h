// Loads StandinsNet.so (netcalls.h) from the folder of this library, the first time a transfer
// is made.
#pragma once

#include "netcalls.h"

namespace standins {

struct TNetCalls {
  decltype(&StandinsNetCheck) check;
  decltype(&StandinsNetPost) post;
};

// The transfer library's entry points, loaded once; null when it cannot be loaded (the cause
// is logged once): no transfer can be set up then.
const TNetCalls* NetCalls();

}  // namespace standins
