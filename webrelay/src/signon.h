// Single sign-on, tokens, token logins at the other hosts, and the account methods that
// build on them. Every step works on the sign-in that the process-wide cookie store
// holds; none keeps anything itself.
#pragma once

#include <string>

#include "automation/object.h"
#include "settings.h"

namespace webrelay {

// The two-step login at the sign-on host; answers the dictionary of SAMLResponse,
// ssoToken, checkTime, cipherCode and iv.
automation::Object LoginIDP(const Settings& s, const std::string& userName, const std::string& pwd,
                            const std::string& entityId);
// Who is signed in, as the sign-on host says it, without CR and LF.
std::string GetLKUserName(const Settings& s);
// A new login token of 1 to 39 characters.
std::string NewToken(const Settings& s);
// Token logins at the API, online-service and assistant hosts: false when the sign-on
// host refused the token.
bool LoginAPI(const Settings& s, const std::string& token, const std::string& userName);
bool LoginService(const Settings& s, const std::string& token, const std::string& userName);
bool LoginAssistant(const Settings& s);
// The token-login address of the signed-in user for a target address, with a new token.
std::string BuildTokenLoginUrl(const Settings& s, const std::string& targetUrl);

// Registration (followed by the club sign-up of the new user) and password change.
bool Register(const Settings& s, const std::string& userName, const std::string& pwd, const std::string& source,
              const std::string& email);
bool ChangePassword(const Settings& s, const std::string& userName, const std::string& oldPassword,
                    const std::string& newPassword);

}  // namespace webrelay
