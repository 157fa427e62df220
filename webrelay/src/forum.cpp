/*
 * Posts questions to the forum, lists a user's threads and opens the forum signed in. A question
 * goes out as form fields encoded here and signed with an MD5 of the user, password digest, local
 * date and forum secret. It is posted to the forum host, and the JSON answer is parsed by a
 * transformer object. Opening the forum first signs the process in, by password or by token. It
 * then wraps the forum address in the assistant host's sign-on addresses before a browser starts
 * on it.
 */
#include "forum.h"

#include <cstdio>
#include <functional>

#include "codecs.h"
#include "desktop.h"
#include "hooks.h"
#include "larkspan.h"
#include "module.h"
#include "pages.h"
#include "signon.h"
#include "transport.h"
#include "utf8.h"
#include "webrequest.h"

namespace webrelay {

using namespace automation;

namespace {

constexpr const char* kPostPath = "/api/wvd/post.php";
constexpr const char* kThreadPath = "/api/wvd/thread.php";
constexpr const char* kTransformer = "ZAMJsonToolkit.CStaticTransformer";
// Stands for CR LF while a content is encoded; never leaves the library.
constexpr std::string_view kLineBreak = "webrelay_line_break_mark";
constexpr const char* kThreadKeys[] = {"title", "dateline", "url", "replies", "views"};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes past the inserted text, so a replacement that contains the pattern is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// "name=value&..." of a dictionary's entries in order; the values are already encoded.
std::string BodyOf(const Object& dict) {
  std::string body;
  for (const auto& [name, value] : FormOf(dict)) {
    if (!body.empty()) body += '&';
    body += name + "=" + value;
  }
  return body;
}

// Posts the body to the forum host (port 80 unless the host setting names another);
// "" when the request fails.
std::string PostForum(const Settings& s, const char* path, const std::string& body) {
  Address a = SplitAddress(HttpAddress(s.forumHost, path));
  try {
    // A request error becomes an empty reply, which parses to no object and so takes the caller's
    // failure path.
    return HttpRequest::PostInfo(a.host, a.port, a.path, body);
  } catch (const Error&) {
    return {};
  }
}

// The object a JSON text stands for, or no object.
Object Parse(const Object& transformer, std::string text) {
  std::string unused;
  return Object(transformer.Call("parse", Ref(text), Ref(unused)));
}

bool IsText(const Variant& v, std::string_view text) { return v.ValueType() == VarType::Text && v.ToText() == text; }

constexpr const char* kNotPosted = "您的问题没有提交成功！";
constexpr const char* kNotSetUp = "论坛尚未设置：Config/Webrelay.ini 的 [Forum] Secret 为空。";

bool PostQuestion(const Settings& s, const std::string& userName, const std::string& p, const std::string& title,
                  const std::string& content, const std::string& fid,
                  const std::function<void(const std::string&)>& openThread) {
  // Without the secret the forum can only refuse the question: the site has not set it up.
  if (s.forumSecret.empty()) {
    MessageBox(std::string(kNotPosted) + "\r\n" + kNotSetUp, "信息提示", kBoxOk | kIconError);
    return false;
  }
  Object dict = CreateObject("PXR.Dictionary");
  Object transformer = CreateObject(kTransformer);
  dict.SetItem("u", HttpRequest::UrlEncode(userName));
  dict.SetItem("p", p);
  dict.SetItem("t", UrlEncodeAll(title));
  dict.SetItem("c", EncodeContent(content));
  dict.SetItem("s", ForumSignature(userName, p, LocalDate(Now()), s.forumSecret));
  dict.SetItem("fid", fid);
  const std::string reply = PostForum(s, kPostPath, BodyOf(dict));
  Object answer = Parse(transformer, reply);
  // Success needs a text "type" equal to "success". A missing or non-text url leaves the thread
  // address empty.
  if (answer && IsText(answer.Item("type"), "success")) {
    const Variant url = answer.Item("url");
    const std::string thread = url.ValueType() == VarType::Text ? url.ToText() : std::string();
    // Any answer but No opens the thread. With the library's own box and no QApplication, a Yes/No
    // box answers No, so nothing opens. The question counts as posted either way.
    if (MessageBox("感谢您的意见！您的意见已经提交到ZAM论坛,我们会尽快回复！\r\n需要去ZAM论坛看看吗？", "信息提示",
                   kBoxYesNo) != kAnswerNo)
      openThread(thread);
    return true;
  }
  MessageBox(kNotPosted, "信息提示", kBoxOk | kIconError);
  return false;
}

}  // namespace

std::string UrlEncodeAll(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Every UTF-8 byte is escaped, letters and digits included, so "a" becomes "%61".
  for (unsigned char b : UTF8::EncodeUTF8(text)) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string EncodeContent(const std::string& content) {
  std::string text = content;
  ReplaceAll(text, "\r\n", kLineBreak);
  std::string encoded = UrlEncodeAll(text);
  // CR LF pairs pass through the marker and come back as raw CR LF, so "a\r\nb" becomes
  // "%61\r\n%62". A lone LF is still escaped as %0A.
  ReplaceAll(encoded, UrlEncodeAll(kLineBreak), "\r\n");
  return encoded;
}

std::string LocalDate(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[48];
  // Taking the year modulo 10000 keeps it to exactly four digits, and the date follows the
  // process's local time zone.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", (local.tm_year + 1900) % 10000, local.tm_mon + 1, local.tm_mday);
  return text;
}

std::string ForumSignature(const std::string& userName, const std::string& p, const std::string& date,
                           const std::string& secret) {
  // The four parts are joined in this order with no separator, and their UTF-8 bytes are hashed.
  return Md5Hex(UTF8::EncodeUTF8(userName + p + date + secret));
}

bool SendQA(const Settings& s, const std::string& userName, const std::string& pwd, const std::string& title,
            const std::string& content, const std::string& fid) {
  // p is the MD5 of the password's ANSI bytes. The plain password signs in through LoginIDP only
  // if the thread is opened.
  return PostQuestion(s, userName, StringMD5(pwd), title, content, fid,
                      [&](const std::string& url) { ShellOpenBBS(s, userName, pwd, url); });
}

bool SendQAByToken(const Settings& s, const std::string& userName, const std::string& pwdMd5, const std::string& token,
                   const std::string& title, const std::string& content, const std::string& fid) {
  // The caller supplies the digest here, and opening the thread signs in with the token instead.
  return PostQuestion(s, userName, pwdMd5, title, content, fid,
                      [&](const std::string& url) { ShellTokenOpenBBS(s, token, userName, url, true); });
}

std::string SignedInForumAddress(const Settings& s, const std::string& url) {
  // The forum address is encoded twice because it rides as sendTo inside the loginSend address,
  // and that address is encoded once more as RelayState.
  const std::string twice = HttpRequest::UrlEncode(HttpRequest::UrlEncode(url));
  const std::string send = HttpAddress(s.assistantHost, "/myaccount/loginSend.do?sendTo=") + twice;
  return BuildTokenLoginUrl(
      s, HttpAddress(s.assistantHost, "/sso/handleAuthResponse.do?RelayState=") + HttpRequest::UrlEncode(send));
}

void ShellOpenBBS(const Settings& s, const std::string& userName, const std::string& pwd, const std::string& url) {
  LoginIDP(s, userName, pwd, "");
  StartBrowser(s, SignedInForumAddress(s, url));
}

std::string ShellTokenOpenBBS(const Settings& s, const std::string& token, const std::string& userName,
                              const std::string& url, bool open) {
  // The token sign-in happens before the address is built. The address is returned whether or not
  // a browser starts.
  LoginAPI(s, token, userName);
  const std::string address = SignedInForumAddress(s, url);
  if (open) StartBrowser(s, address);
  return address;
}

Object GetBbsQAList(const Settings& s, const std::string& userName, std::int32_t num, const std::string& order,
                    const std::string& fid) {
  try {
    Object dict = CreateObject("PXR.Dictionary");
    Object transformer = CreateObject(kTransformer);
    dict.SetItem("user", HttpRequest::UrlEncode(userName));
    dict.SetItem("num", std::to_string(num));
    dict.SetItem("order", order);
    dict.SetItem("fid", fid);
    const std::string reply = PostForum(s, kThreadPath, BodyOf(dict));
    // An empty JSON array answers no object, the same as a failure.
    if (Trim(reply) == "[]") return {};
    Object list = CreateObject("PXR.Vector");
    for (const std::string& piece : SplitThreadList(reply)) {
      Object thread = Parse(transformer, piece);
      // One piece that does not parse discards the whole list.
      if (!thread) return {};
      Object entry = CreateObject("PXR.Dictionary");
      for (const char* key : kThreadKeys) entry.SetItem(key, thread.Item(key));
      list.Call("Add", Variant(entry));
    }
    return list;
  } catch (...) {
    return {};
  }
}

}  // namespace webrelay
