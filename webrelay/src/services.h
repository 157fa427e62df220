// Service, user and rights queries at the API host, the free trial at the online-service
// host, the portal check and the signed-in address of a service instance. Every request
// goes out with the sign-in the process holds; none signs in itself but CreateFreeService.
#pragma once

#include <string>

#include "automation/object.h"
#include "settings.h"

namespace webrelay {

bool DiscardService(const Settings& s, const std::string& siId, const std::string& serviceTypeId);
bool HideService(const Settings& s, const std::string& siId);
// Tells success from failure only; the comments are not read, and no object is answered.
void GetAppStoreComment(const Settings& s, const std::string& appId);
// The service instance id of the registered data set.
std::string RegisterAccount(const Settings& s, const std::string& productName, const std::string& version,
                            const std::string& serviceName, const std::string& entry, const std::string& guid);

// The list answers: a PXR.Vector of one PXR.Dictionary per element, or no object.
automation::Object FindVAList(const Settings& s, const std::string& msId);
automation::Object FindServiceList(const Settings& s);
// start and count are sent only when start is given (count then as given, or empty).
automation::Object FindMainServiceTypeList(const Settings& s, const std::string& productName,
                                           const std::string& versionNum, const automation::Variant& start,
                                           const automation::Variant& count);
automation::Object GetUserList(const Settings& s);

// The rights answer: the texts of /response with the ownerCorp and manager dictionaries.
automation::Object CheckRight(const Settings& s, const std::string& userName, const std::string& siId);

// Whether the network checker reaches the portal; false for every failure.
bool ChkLkAppNet(const Settings& s);

// The token-login address of a service instance's entry.
std::string AccessSaaS(const Settings& s, const std::string& entry, const std::string& siId, const std::string& siName,
                       const std::string& serviceType, const std::string& msId);

// Signs in at the online-service host and opens a free trial of the product: the host's
// reply, or "" when the sign-in was refused.
std::string CreateFreeService(const Settings& s, const std::string& productId);
// Where CreateFreeService keeps the host's page when the trial cannot be opened.
std::string ErrorPagePath(const Settings& s);

}  // namespace webrelay
