// Reference-counted request documents and the factory that makes them.
#pragma once

#include <cstdint>
#include <memory>

#include "plinth/bson.h"
#include "plinth/export.h"

namespace plinth {

// Name of the integer item that carries a request's number.
inline constexpr const char* kReqCmd = "@ReqCMD";

class PLINTH_API IDataDocument {
 public:
  virtual ~IDataDocument() = default;
  virtual TBSONDocument& Document() = 0;
};

using DataDocumentPtr = std::shared_ptr<IDataDocument>;

// A document holding "@ReqCMD" = number.
PLINTH_API DataDocumentPtr TakeDataDocument(uint16_t number);
// A document without a request number.
PLINTH_API DataDocumentPtr TakeDataDocument();

}  // namespace plinth
