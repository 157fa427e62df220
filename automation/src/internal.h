// Pieces of the runtime shared between its source files.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "automation/com.h"

namespace automation::internal {

using Json = nlohmann::ordered_json;

// Reads the registry file in use; a missing file reads as an empty registry.
HRESULT ReadRegistry(Json* out);
// Changes the registry under an exclusive lock and writes it back whole (temporary file,
// then rename), so concurrent registrations never lose each other's entries.
HRESULT UpdateRegistry(const std::function<void(Json&, const std::string& baseDir)>& change);
// The form in which a library path is recorded: relative to the application folder (the
// registry file's folder's parent) when it lies inside it, else absolute.
std::string RecordedPath(const std::string& library, const std::string& baseDir);

// Loads a server library once for the process (libraries stay loaded); nullptr on failure.
void* LoadServerLibrary(const std::string& path, HRESULT* hr);

}  // namespace automation::internal
