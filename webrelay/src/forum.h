// Questions to the forum, signed with the secret shared with the forum service, the
// forum's signed-in addresses and its thread lists.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "automation/object.h"
#include "settings.h"

namespace webrelay {

// Every UTF-8 byte of the text as "%" and two upper-case hexadecimal digits.
std::string UrlEncodeAll(std::string_view text);
// The question's content for the forum: everything percent-encoded but each CR LF pair,
// which stays as it is.
std::string EncodeContent(const std::string& content);
// The local date of a time, "yyyy-mm-dd".
std::string LocalDate(std::time_t when);
// The signature of a question: MD5 of the UTF-8 bytes of user, p, date and secret.
std::string ForumSignature(const std::string& userName, const std::string& p, const std::string& date,
                           const std::string& secret);

// Post a question (the password's digest, or the digest passed as it is), offer to open
// the new thread signed in; true when the forum took it.
bool SendQA(const Settings& s, const std::string& userName, const std::string& pwd, const std::string& title,
            const std::string& content, const std::string& fid);
bool SendQAByToken(const Settings& s, const std::string& userName, const std::string& pwdMd5, const std::string& token,
                   const std::string& title, const std::string& content, const std::string& fid);

// The signed-in address of a forum address, through the assistant host.
std::string SignedInForumAddress(const Settings& s, const std::string& url);
// Sign in with the password and open the forum address signed in in the browser.
void ShellOpenBBS(const Settings& s, const std::string& userName, const std::string& pwd, const std::string& url);
// Log in at the API host with the token and answer the forum address signed in, opening
// it in the browser when open is set.
std::string ShellTokenOpenBBS(const Settings& s, const std::string& token, const std::string& userName,
                              const std::string& url, bool open);

// A board's latest threads: a PXR.Vector of PXR.Dictionary with title, dateline, url,
// replies and views; no object for "[]" and for every failure.
automation::Object GetBbsQAList(const Settings& s, const std::string& userName, std::int32_t num,
                                const std::string& order, const std::string& fid);

}  // namespace webrelay
