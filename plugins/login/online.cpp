// The two calls of the dialog into the online-service client: a new automation object
// for each operation, its members called by name.
#include "automation/object.h"
#include "loginfuncs.h"

namespace portway {

bool LoginOnline(const std::string& userName, const std::string& password, std::string& error) {
  error.clear();
  try {
    automation::Object api = automation::CreateObject(kLarkspanApi);
    api.Call("loginIDP", userName, password);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool RegisterOnline(const std::string& userName, const std::string& password, const std::string& email,
                    std::string& error) {
  error.clear();
  try {
    const std::string source = ReadSourceId();
    std::string user = userName, pwd = password, mail = email;
    automation::Object api = automation::CreateObject(kLarkspanApi);
    return api.Call("Register", automation::Ref(user), automation::Ref(pwd), source, automation::Ref(mail)).ToBool();
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace portway
