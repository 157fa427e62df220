// The routines under the login dialog and the login requests: the plug-in's folders, the
// e-mail check, gradient painting, the calls into the online-service client and the
// remembered-user file Portway.xml.
#pragma once

#include <optional>
#include <string>

#include "common/xmldoc.h"
#include "plinth/address.h"
#include "surface/uielements.h"

class QPainter;
class QRect;

namespace portway {

using surface::TColor;

// A colour from its red, green and blue parts (0x00BBGGRR).
constexpr TColor RGBColour(int r, int g, int b) {
  return static_cast<TColor>((static_cast<unsigned>(b) << 16) | (static_cast<unsigned>(g) << 8) |
                             static_cast<unsigned>(r));
}

// The host program's folder + "Plugins/Login/" when that folder exists, else "".
std::string GetLoginPath();
// The host program's folder + "Plugins/Login/Pictures/" when that folder exists, else "".
std::string GetLoginPicturesPath();

// Whether an e-mail address occurs anywhere in the text.
bool IsEmailAddress(const std::string& text);

// The red, green and blue parts of a colour; a system colour is first resolved to its
// current value.
void SplitColour(TColor colour, int& red, int& green, int& blue);
// Fills the rectangle with a two-colour linear gradient: colour1 at the left (direction 0)
// or top (direction 1) edge, colour2 at the opposite edge.
void GradientFillRect(QPainter& canvas, const QRect& rect, TColor colour1, TColor colour2, int direction);

// The online-service client's class; a new object is made for every operation.
inline constexpr const char* kLarkspanApi = "Webrelay.LarkspanApi";

// Single sign-on of the user: true when it succeeded, otherwise false with the client's
// error text.
bool LoginOnline(const std::string& userName, const std::string& password, std::string& error);
// Registration of a new account: true when the client answered true; false with an empty
// error text when it answered false, or with the error's text when it failed.
bool RegisterOnline(const std::string& userName, const std::string& password, const std::string& email,
                    std::string& error);
// The source identifier sent with a registration: the text of the first "SoureId"
// element below the root of Config/larkspan.xml, "" when there is none.
std::string ReadSourceId();

// The service settings file, Config/larkspan.xml.
std::string ServiceSettingsFile();
// The web address kept in the root's direct child named node of the service settings
// file, with its first "\yu" turned into "&"; "" when there is no such element. Raises
// when the file does not exist or cannot be read.
std::string ReadServiceSetting(const std::string& node);
// Whether the address is one the desktop's opener may be given (plinth's one check).
using plinth::IsWebAddress;
// The message for an address that is not http or https.
std::string NotWebAddressMessage(const std::string& address);

// The remembered-user file: the login folder + "Portway.xml".
std::string RememberedUserFile();
// The remembered-user file, loaded; none when it does not exist. A file that cannot be
// read or parsed is moved aside (".bad" appended to its name), logged, and treated as
// missing.
std::optional<common::TXmlDocument> LoadRememberedUsers();
// Puts the user in front of the remembered users and makes it the last user.
void RememberUser(const std::string& userName);
// The user name of the latest login, "" when none is remembered.
std::string GetLastUser();

}  // namespace portway
