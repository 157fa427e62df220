/*
 * Simulates the sign-on, API, assistant, service and forum hosts on two loopback servers, one TLS
 * and one plain, so a client's web flows can be driven end to end. Each request is recorded as a
 * Request. It is then answered by a test script registered for its host and path, or else by
 * Default, which routes by host, TLS and path. Sign-in passes through single-use values: a pending
 * id from the login servlet, a session cookie from idpSSO, a token from applyForToken, and an
 * assertion from ssoTokenLoginService that HandleAuth exchanges for a per-host session. Shared
 * state sits behind mutex_, which Serve holds while a script or Default runs.
 */
#include "fake_service.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

namespace webtest {
namespace {

// Content type of every HTML answer, the scripted Reply ones included.
constexpr const char* kHtml = "text/html; charset=utf-8";
// Constant checkTime value put into every sign-on form.
constexpr const char* kCheckTime = "20240102030405";

// Gives two hex digits per random byte, so RandomHex(8) is 16 characters; the engine is shared by
// all server threads, hence the lock.
std::string RandomHex(std::size_t bytes) {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  static const char* kHex = "0123456789abcdef";
  std::lock_guard lock(mutex);
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    unsigned v = static_cast<unsigned>(engine() & 0xFF);
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

// Only &, < and > are replaced; every other character passes through unchanged.
std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Splits a urlencoded body into name/value pairs in order, keeping duplicates. A pair without '='
// gets an empty value, and a trailing '&' adds an empty pair: "a=1&b" gives (a,1),(b,""), and
// "a=1&" gives (a,1),("",""). Decoding leaves '+' as it is rather than turning it into a space.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  // Without this, an empty body would yield one empty pair.
  if (body.empty()) return out;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    std::size_t eq = pair.find('=');
    std::string name = eq == std::string::npos ? pair : pair.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    out.emplace_back(httplib::detail::decode_url(name, false), httplib::detail::decode_url(value, false));
    start = end + 1;
  }
  return out;
}

// Finds a cookie's value in a header of "k=v; k2=v2" items, skipping spaces after each ';'. The
// first match wins, and an absent cookie gives "".
std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string item = header.substr(pos, end - pos);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    // Matching "name=" rather than the bare name keeps SSOSID from matching a cookie such as
    // SSOSIDX.
    if (item.starts_with(name + "=")) return item.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

void Html(httplib::Response& res, const std::string& body) { res.set_content(body, kHtml); }

// A cookie that tells the client to forget it.
std::string Expired(const std::string& name) { return name + "=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"; }

}  // namespace

// Lower-case hex of the MD5 digest, 32 characters; the forum uses it both for signatures and for
// password hashes.
std::string Md5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Every byte but letters and digits becomes %XX in upper-case hex, even '-', '.' and '_', e.g. "a
// b" gives "a%20b".
std::string PercentEncode(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// --- requests -------------------------------------------------------------------------------

bool Request::Has(const std::string& name) const {
  // Has separates a missing name from an empty value, which Field returns alike as ""; both take
  // the first match of a duplicated name.
  for (const auto& [k, v] : form)
    if (k == name) return true;
  return false;
}

std::string Request::Field(const std::string& name) const {
  for (const auto& [k, v] : form)
    if (k == name) return v;
  return {};
}

// Reads the query string of the target, not the body, with the same pair rules as the form.
std::string Request::Query(const std::string& name) const {
  std::size_t q = target.find('?');
  if (q == std::string::npos) return {};
  for (const auto& [k, v] : ParseForm(target.substr(q + 1)))
    if (k == name) return v;
  return {};
}

std::vector<std::string> Request::FieldNames() const {
  std::vector<std::string> names;
  for (const auto& [k, v] : form) names.push_back(k);
  return names;
}

// The action element appears only when action is non-empty; the message is escaped, but the code
// and action are inserted as given.
std::string XmlAnswer(const std::string& code, const std::string& message, const std::string& action) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>\n";
  if (!action.empty()) xml += "  <action>" + action + "</action>\n";
  xml += "  <returnCode>" + code + "</returnCode>\n";
  xml += "  <returnMsg>" + XmlEscape(message) + "</returnMsg>\n</response>\n";
  return xml;
}

// --- the service ----------------------------------------------------------------------------

FakeService::FakeService(const std::string& certFile, const std::string& keyFile, ServiceHosts hosts)
    : hosts_(std::move(hosts)) {
  // The TLS server gets only the server certificate and key; the authority entry stays empty.
  https_ = std::make_unique<Loopback>(tlsfixture::Files{{}, certFile, keyFile});
  http_ = std::make_unique<Loopback>();
  // Both servers route every GET and POST to Serve, which tells them apart only by the tls flag.
  for (Loopback* server : {https_.get(), http_.get()}) {
    const bool tls = server == https_.get();
    auto handler = [this, tls](const httplib::Request& req, httplib::Response& res) { Serve(tls, req, res); };
    server->Post(".*", handler);
    server->Get(".*", handler);
  }
}

// Stops both servers first, so no handler still runs while the maps it uses are destroyed.
FakeService::~FakeService() {
  https_.reset();
  http_.reset();
}

std::string FakeService::ConnectTo() const {
  const std::string https = ":443:127.0.0.1:" + std::to_string(HttpsPort());
  const std::string http = ":80:127.0.0.1:" + std::to_string(HttpPort());
  return hosts_.sso + https + "," + hosts_.api + https + "," + hosts_.assistant + http + "," + hosts_.service + http +
         "," + hosts_.forum + http + "," + hosts_.portal + http;
}

void FakeService::AddUser(const std::string& name, const std::string& password, const std::string& state) {
  std::lock_guard lock(mutex_);
  accounts_[name] = {password, state};
}

bool FakeService::HasUser(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return accounts_.count(name) != 0;
}

std::string FakeService::PasswordOf(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(name);
  return it == accounts_.end() ? std::string() : it->second.password;
}

bool FakeService::InClub(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return club_.count(name) != 0;
}

std::string FakeService::SessionUser(const std::string& host, const std::string& cookieHeader) const {
  std::lock_guard lock(mutex_);
  auto sessions = sessions_.find(host);
  if (sessions == sessions_.end()) return {};
  // Looks up the id carried under that host's cookie name within that host's sessions only.
  auto it = sessions->second.find(CookieValue(cookieHeader, CookieName(host)));
  return it == sessions->second.end() ? std::string() : it->second;
}

void FakeService::Forum(const std::string& secret, const std::string& date) {
  std::lock_guard lock(mutex_);
  forumSecret_ = secret;
  forumDate_ = date;
}

std::vector<FakeService::Thread> FakeService::Threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::vector<std::string> FakeService::LoggedOut() const {
  std::lock_guard lock(mutex_);
  return loggedOut_;
}

void FakeService::Script(const std::string& host, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Keyed by host and path joined, so the query string never decides which script runs; a later
  // script for the same pair replaces the earlier one.
  scripts_[host + path] = std::move(handler);
}

void FakeService::Reply(const std::string& host, const std::string& path, std::string body, int status) {
  // Answers every matching request with the same body and status, as HTML.
  Script(host, path, [body = std::move(body), status](const Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, kHtml);
  });
}

std::vector<Request> FakeService::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<Request> FakeService::RequestsTo(const std::string& host, const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> out;
  for (const Request& r : requests_)
    if (r.host == host && r.path == path) out.push_back(r);
  return out;
}

void FakeService::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeService::Serve(bool tls, const httplib::Request& req, httplib::Response& res) {
  Request r;
  r.tls = tls;
  r.host = req.get_header_value("Host");
  // Drops any port from the Host header, e.g. "forum:8080" becomes "forum".
  r.host = r.host.substr(0, r.host.find(':'));
  r.method = req.method;
  r.target = req.target;
  r.path = req.target.substr(0, req.target.find('?'));
  r.body = req.body;
  r.contentType = req.get_header_value("Content-Type");
  r.userAgent = req.get_header_value("User-Agent");
  r.cookie = req.get_header_value("Cookie");
  r.form = ParseForm(req.body);

  std::lock_guard lock(mutex_);
  // Recorded before answering, so scripted and unrouted requests show in Requests too.
  requests_.push_back(r);
  auto script = scripts_.find(r.host + r.path);
  if (script != scripts_.end()) {
    // The script runs with mutex_ held and replaces Default entirely for that host and path.
    script->second(r, res);
    return;
  }
  Default(r, res);
}

std::string FakeService::CookieName(const std::string& host) const {
  if (host == hosts_.sso) return "SSOSID";
  if (host == hosts_.api) return "APISID";
  if (host == hosts_.service) return "SVCSID";
  // Every other host, the forum and portal included, falls back to the assistant's cookie name.
  return "ASTSID";
}

std::string FakeService::UserOf(const Request& r, const std::string& host) const { return SessionUser(host, r.cookie); }

void FakeService::Default(const Request& r, httplib::Response& res) {
  // Order matters: all TLS traffic to the sign-on host goes to SignOn first. handleAuthResponse is
  // accepted over TLS only on the API host, and over plain HTTP only on the service and assistant
  // hosts.
  const bool handleAuth = r.path == "/sso/handleAuthResponse.do";
  if (r.host == hosts_.sso && r.tls) return SignOn(r, res);
  if (handleAuth &&
      ((r.host == hosts_.api && r.tls) || (!r.tls && (r.host == hosts_.service || r.host == hosts_.assistant))))
    return HandleAuth(r, res);
  if (r.host == hosts_.api && r.tls) return Api(r, res);
  if (r.host == hosts_.assistant && !r.tls && r.path == "/myaccount/index.do") {
    bool signedIn = !UserOf(r, hosts_.assistant).empty();
    return Html(res, signedIn ? "<html><head><title>澜图助手首页</title></head><body></body></html>"
                              : "<html><head><title>请登录</title></head><body></body></html>");
  }
  if (r.host == hosts_.forum && !r.tls) return ForumPage(r, res);
  if (r.host == hosts_.assistant && !r.tls && r.path == "/logout.do") return LogoutPage(r, res);
  if (r.host == hosts_.assistant && !r.tls && r.path == "/club/sync.do") {
    // The user comes from the query and is added even when empty; the answer is a 200 with no
    // body.
    club_.insert(r.Query("user"));
    return;  // an empty answer
  }
  // The portal host and every unmatched route end here.
  res.status = 404;
  Html(res, "<html><body>404 Not Found</body></html>");
}

void FakeService::SignOn(const Request& r, httplib::Response& res) {
  if (r.path == "/sso/logout") return LogoutPage(r, res);
  if (r.path == "/sso/loginSPProvideLoginInfoServlet") {
    // Answers are plain-text bodies: userNotFound, wrongPassword, the account's state text when
    // one is set, or "OK" followed by a 16-digit pending id.
    auto it = accounts_.find(r.Field("name"));
    if (it == accounts_.end()) return Html(res, "userNotFound");
    if (it->second.password != r.Field("password")) return Html(res, "wrongPassword");
    if (!it->second.state.empty()) return Html(res, it->second.state);
    const std::string id = RandomHex(8);
    pending_[id] = it->first;
    return Html(res, "OK" + id);
  }
  if (r.path == "/idpSSO") {
    // The pending id must belong to the same name and is consumed, so reusing it gets the 500
    // page.
    auto it = pending_.find(r.Field("ReqID"));
    if (it == pending_.end() || it->second != r.Field("name")) {
      res.status = 500;
      return Html(res,
                  "<html><head><title>Apache Tomcat - Error report</title></head><body>HTTP Status 500</body></html>");
    }
    const std::string user = it->second;
    pending_.erase(it);
    const std::string sid = RandomHex(16);
    // Opens a sign-on session and returns a form aimed at the API host's handleAuthResponse. Its
    // ssoToken is "st-" plus the first 8 digits of the session id, and cipherCode is "cc-" plus
    // the user.
    sessions_[hosts_.sso][sid] = user;
    res.set_header("Set-Cookie", "SSOSID=" + sid + "; Path=/; Secure; HttpOnly");
    return Html(res, "<html><body><form method=\"post\" action=\"https://" + hosts_.api +
                         "/sso/handleAuthResponse.do\">\n"
                         "<input type=\"hidden\" name=\"SAMLResponse\" value=\"PHNhbWxwOlJlc3BvbnNlLz4=\"/>\n"
                         "<input type=\"hidden\" name=\"ssoToken\" value=\"st-" +
                         sid.substr(0, 8) +
                         "\"/>\n"
                         "<input type=\"hidden\" name=\"checkTime\" value=\"" +
                         kCheckTime +
                         "\"/>\n"
                         "<input type=\"hidden\" name=\"cipherCode\" value=\"cc-" +
                         user +
                         "\"/>\n"
                         "<input type=\"hidden\" name=\"iv\" value=\"iv0123\"/>\n</form></body></html>");
  }
  if (r.path == "/sso/checkIfLoginAction.do") {
    const std::string user = UserOf(r, hosts_.sso);
    // A signed-in user is returned followed by CRLF; anyone else gets an empty body.
    return Html(res, user.empty() ? std::string() : user + "\r\n");
  }
  if (r.path == "/sso/applyForTokenAction.do") {
    const std::string user = UserOf(r, hosts_.sso);
    if (user.empty())
      return Html(
          res,
          "<html><head><title>澜图网 - 登录</title></head><body><form action=\"/sso/login\"></form></body></html>");
    // The 32-digit token is good for one ssoTokenLoginService call by the same user.
    const std::string token = RandomHex(16);
    tokens_[token] = user;
    return Html(res, token);
  }
  if (r.path == "/sso/ssoTokenLoginService") {
    const std::string user = r.Query("userName");
    // token and userName must match; the token is consumed before a 24-digit assertion is issued
    // for HandleAuth.
    auto it = tokens_.find(r.Query("token"));
    if (it == tokens_.end() || it->second != user) return Html(res, "<html><body>令牌无效</body></html>");
    tokens_.erase(it);
    const std::string assertion = RandomHex(12);
    assertions_[assertion] = user;
    // The page posts itself to relayState, carrying the assertion as ssoToken together with name
    // and loginResult, the fields HandleAuth checks.
    return Html(res,
                "<html><body onload=\"document.forms[0].submit()\"><p>Access rights validated</p>\n"
                "<form name=\"sso\" method=\"post\" ACTION=\"" +
                    r.Query("relayState") +
                    "\">\n"
                    "<input type=\"hidden\" NAME=\"cipherCode\" VALUE=\"cc-" +
                    user +
                    "\"/>\n"
                    "<input type=\"hidden\" name=\"iv\" value=\"iv0123\"/>\n"
                    "<input type=\"hidden\" name=\"ssoToken\" value=\"" +
                    assertion +
                    "\"/>\n"
                    "<input type=\"hidden\" name=\"checkTime\" value=\"" +
                    kCheckTime +
                    "\"/>\n"
                    "<input type=\"hidden\" name=\"loginResult\" value=\"true\"/>\n"
                    "<input type=\"hidden\" name=\"name\" value=\"" +
                    user + "\"/>\n</form></body></html>");
  }
  // Unknown sign-on paths get a 404 with no body.
  res.status = 404;
}

void FakeService::HandleAuth(const Request& r, httplib::Response& res) {
  // An assertion is accepted once, only for the same name and only with loginResult "true";
  // anything else gets the failure page and no cookie.
  auto it = assertions_.find(r.Field("ssoToken"));
  if (it == assertions_.end() || it->second != r.Field("name") || r.Field("loginResult") != "true")
    return Html(res, "<html><body>登录失败</body></html>");
  const std::string user = it->second;
  assertions_.erase(it);
  const std::string sid = RandomHex(16);
  // The session belongs to the host that took the call, under that host's cookie name; unlike the
  // sign-on cookie, it is neither Secure nor HttpOnly.
  sessions_[r.host][sid] = user;
  res.set_header("Set-Cookie", CookieName(r.host) + "=" + sid + "; Path=/");
  if (r.host == hosts_.api) return Html(res, "<html><body>LoginSucceed</body></html>");
  if (r.host == hosts_.service)
    return Html(res, "<html><head><title>澜图助手-在线管理</title></head><body></body></html>");
  // The assistant sends the browser on to where it was going.
  const std::string relay = r.Query("RelayState");
  // On the assistant, a RelayState in the query turns the answer into a 302 to that address.
  if (!relay.empty()) return res.set_redirect(relay, 302);
  Html(res, "<html><body>ok</body></html>");
}

void FakeService::Api(const Request& r, httplib::Response& res) {
  // Matched actions answer with XmlAnswer codes and messages; unknown actions and paths get a 404
  // HTML page.
  const std::string action = r.Field("action");
  auto xml = [&res](const std::string& code, const std::string& message) {
    res.set_content(XmlAnswer(code, message), "text/xml; charset=utf-8");
  };
  if (r.path == "/api/portal.do" && action == "commonReg") {
    const std::string name = r.Field("userName");
    if (name.empty()) return xml("1", "用户名不能为空");
    // New accounts get an empty state, so the login servlet lets them in at once.
    if (accounts_.count(name)) return xml("2", "用户名已存在");
    accounts_[name] = {r.Field("password"), ""};
    return xml("0", "注册成功");
  }
  if (r.path == "/api/service.do" && action == "regClub") {
    const std::string user = UserOf(r, hosts_.api);
    if (user.empty()) return xml("-1", "未登录");
    // The message carries the assistant's club sync URL; fetching it is what adds the user to
    // club_.
    return xml("0", "http://" + hosts_.assistant + "/club/sync.do?user=" + PercentEncode(user) + "&from=api");
  }
  if (r.path == "/api/service.do" && action == "changePwd") {
    auto it = accounts_.find(r.Field("userName"));
    // An unknown user and a wrong old password both give code 3; no session is needed.
    if (it == accounts_.end() || it->second.password != r.Field("oldPwd")) return xml("3", "原密码错误");
    it->second.password = r.Field("newPwd");
    return xml("0", "修改成功");
  }
  res.status = 404;
  Html(res, "<html><body>404 Not Found</body></html>");
}

// The assistant's logout page ends its session and sends the browser on to the sign-on
// host's, which ends the sign-in.
void FakeService::LogoutPage(const Request& r, httplib::Response& res) {
  const std::string name = CookieName(r.host);
  const std::string user = UserOf(r, r.host);
  // The entry is "host user", recorded only when the request carried a live session.
  if (!user.empty()) loggedOut_.push_back(r.host + " " + user);
  // The cookie is expired even when no session matched.
  sessions_[r.host].erase(CookieValue(r.cookie, name));
  res.set_header("Set-Cookie", Expired(name));
  // Only the assistant passes on to the sign-on host, whose /sso/logout reaches this function
  // again through SignOn and ends the session there.
  if (r.host == hosts_.assistant) return res.set_redirect("https://" + hosts_.sso + "/sso/logout", 302);
  Html(res, "<html><head><title>已退出</title></head><body></body></html>");
}

// The forum's JSON interface: signed questions and thread lists.
void FakeService::ForumPage(const Request& r, httplib::Response& res) {
  using Json = nlohmann::ordered_json;
  const auto json = [&res](const Json& j) { res.set_content(j.dump(), "application/json"); };
  if (r.path == "/api/wvd/post.php") {
    const std::string user = r.Field("u"), p = r.Field("p");
    auto account = accounts_.find(user);
    // The signature is the MD5 of user, p, forumDate_ and forumSecret_ joined; with no secret set,
    // every post is refused. p itself must be the MD5 of the account's password.
    if (forumSecret_.empty() || r.Field("s") != Md5(user + p + forumDate_ + forumSecret_))
      return json({{"type", "error"}, {"message", "签名错误"}});
    if (account == accounts_.end() || Md5(account->second.password) != p)
      return json({{"type", "error"}, {"message", "用户名或密码错误"}});
    // Thread URLs are numbered from 1 in posting order, e.g. the third post gets thread-3.html.
    const std::string url = "http://" + hosts_.forum + "/thread-" + std::to_string(threads_.size() + 1) + ".html";
    threads_.push_back({user, r.Field("t"), r.Field("c"), r.Field("fid"), url});
    return json({{"type", "success"}, {"url", url}});
  }
  if (r.path == "/api/wvd/thread.php") {
    Json list = Json::array();
    // num goes through atoi, so a missing or non-numeric value gives 0 and an empty list.
    const int num = std::atoi(r.Field("num").c_str());
    // Walks newest first and keeps only threads of the requested fid; tid is the position in this
    // answer, not the thread number.
    for (auto it = threads_.rbegin(); it != threads_.rend() && static_cast<int>(list.size()) < num; ++it) {
      if (it->fid != r.Field("fid")) continue;
      list.push_back({{"tid", list.size() + 1},
                      {"title", it->title},
                      {"dateline", "1700000000"},
                      {"url", it->url},
                      {"replies", 0},
                      {"views", 3}});
    }
    // Non-ASCII text is written as is, and invalid UTF-8 is replaced instead of making dump throw.
    return res.set_content(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  }
  res.status = 404;
  Html(res, "<html><body>404 Not Found</body></html>");
}

}  // namespace webtest
