// LarkspanApi: the class through which callers reach the online services, and the helpers
// its methods share (texts, addresses, XML answers).
#pragma once

#include <string>
#include <string_view>

#include "automation/object.h"
#include "settings.h"
#include "text.h"

namespace webrelay {

// The API host's two request paths.
inline constexpr const char* kServicePath = "/api/service.do";
inline constexpr const char* kPortalPath = "/api/portal.do";

// "https://" + host + path and "http://" + host + path.
std::string HttpsAddress(const std::string& host, std::string_view path);
std::string HttpAddress(const std::string& host, std::string_view path);

// Whether an address that an answer handed us may be followed: http or https, on one of
// the configured service hosts.
bool IsServiceAddress(const std::string& url, const Settings& settings);

// NewXmlDom: a new "Microsoft.XMLDOM" document; fails with "创建Microsoft.XMLDOM失败。".
automation::Object NewXmlDom();
// The reply loaded into a new document; fails with notXml when it is not well-formed XML.
automation::Object LoadXmlAnswer(const std::string& reply, const std::string& notXml);
// The element at path, or no object.
automation::Object SelectElement(const automation::Object& doc, const char* path);
// The text of the element at path; error 91 (object not set) when there is none.
std::string ElementText(const automation::Object& doc, const char* path);
// The XML answer: succeeds when /response/returnCode is exactly "0", otherwise fails
// with operation + "异常,请检查网络是否正常" (not XML), operation + "发生错误:" + returnMsg,
// or operation + "发生错误." (no returnMsg).
automation::Object CheckXmlAnswer(const std::string& reply, const std::string& operation);
// The same with texts of a method's own: notXml for a reply that is not XML, refused +
// ":" + returnMsg or refused + "." when returnCode is not "0".
automation::Object CheckXmlAnswer(const std::string& reply, const std::string& notXml, const std::string& refused);

automation::IDispatch* NewLarkspanApi();

}  // namespace webrelay
