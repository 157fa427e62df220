// The requests a deliverable sends to the host plug-in and to other plug-in files, so
// that callers need not build request documents themselves, and the usage report.
//
// The numbers and keys are those of the receivers' request tables: desk/src/uiplugin.h
// (the host), plugins/login/plugin.h (Portway) and beaconry/include/beaconry/
// plugin_beaconry.h (Beaconry). The framework lies below them and includes none of them,
// so it writes them out, each beside the name it has there.
#pragma once

#include <string>

#include "plinth/document.h"

namespace common {

// The host's key/value store (request 10): the answer document of a "get"; the caller
// reads "value" from it.
plinth::DataDocumentPtr GetConfigValue(const std::string& nameSpace, const std::string& key);
// Sets the key (request 10 "set"); an empty value removes it.
void SetConfigValue(const std::string& nameSpace, const std::string& key, const std::string& value);

// Has the host run the Lua file (request 103). Raises plinth::ETax "文件(%s)不存在！" when
// the file does not exist.
void ExecLuaFile(const std::string& luaFile);

// Sends the document to the plug-in file below Plugins/ (a relative name such as
// "Login\Portway.dll", or an absolute one) and sets answer to its answer; when the file
// does not exist nothing is sent and answer stays as it was.
void InvokePluginFile(const std::string& fileName, const plinth::TBSONDocument& request,
                      plinth::DataDocumentPtr& answer);

// Asks the login plug-in to open the address of that name signed in (its request 9).
// Nothing is sent when the login plug-in is not installed.
void OpenUrlNode(const std::string& urlNode, plinth::DataDocumentPtr& answer);

// The usage report's function key: "S2S007S", the application type, "S", the first code,
// "S", the second code, each number in at least three digits (S2S007S003S102S005).
std::string FunctionKey(int appType, int first, int second);
// The product version of the usage report: the file version without its last part
// ("2.1.0.15" gives "2.1.0"; a text without "." stays whole).
std::string ProductVersion(const std::string& fileVersion);
// Sends the usage report (request 301) of one use of a function to the channels plug-in
// beside the program.
void ReportFunctionUse(int first, int second);

}  // namespace common
