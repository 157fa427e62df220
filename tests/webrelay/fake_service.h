// A stand-in for the online services on loopback: an HTTPS server for the sign-on and API
// hosts and an HTTP server for the assistant, online-service, forum and portal hosts,
// answering like the real endpoints (accounts, two-step sign-on, cookies, tokens, token
// logins, registration, password change, logout, the forum's signed questions and thread
// lists), recording every request, and letting a test replace the answer of any endpoint.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback.h"

namespace webtest {

using loopback::ClosedPort;
using loopback::SilentListener;
using loopback::Trickle;
using loopback::TruncatedReply;
using Loopback = loopback::Server;

// Letters and digits as they are, every other byte as %XX.
std::string PercentEncode(const std::string& s);
// The MD5 digest of the bytes as 32 lower-case hex digits.
std::string Md5(const std::string& bytes);

// One request as the service received it.
struct Request {
  bool tls = false;
  std::string host;  // from the Host header, without a port
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::string body;
  std::string contentType;
  std::string userAgent;
  std::string cookie;
  std::vector<std::pair<std::string, std::string>> form;  // the body's fields, decoded, in order

  bool Has(const std::string& name) const;
  std::string Field(const std::string& name) const;  // "" when absent
  std::string Query(const std::string& name) const;  // decoded; "" when absent
  std::vector<std::string> FieldNames() const;
};

using Handler = std::function<void(const Request&, httplib::Response&)>;

struct ServiceHosts {
  std::string sso = "sso.larkspan.test";
  std::string api = "api.larkspan.test";
  std::string assistant = "assistant.larkspan.test";
  std::string service = "online.larkspan.test";
  std::string forum = "bbs.larkspan.test";
  std::string portal = "portal.larkspan.test";
  std::vector<std::string> All() const { return {sso, api, assistant, service, forum, portal}; }
};

// The XML answer of the API host.
std::string XmlAnswer(const std::string& code, const std::string& message, const std::string& action = {});

class FakeService {
 public:
  FakeService(const std::string& certFile, const std::string& keyFile, ServiceHosts hosts = {});
  ~FakeService();

  const ServiceHosts& Hosts() const { return hosts_; }
  int HttpsPort() const { return https_->Port(); }
  int HttpPort() const { return http_->Port(); }
  // Connect-to entries that send the sign-on and API hosts' port 443 and the other hosts'
  // port 80 to these servers.
  std::string ConnectTo() const;

  // An account; state "" is an active account, otherwise the sign-on host's refusal code
  // ("notActivateYet", "userLocked", ...).
  void AddUser(const std::string& name, const std::string& password, const std::string& state = {});
  bool HasUser(const std::string& name) const;
  std::string PasswordOf(const std::string& name) const;
  bool InClub(const std::string& name) const;
  // The user a host's session cookie value stands for, "" when none.
  std::string SessionUser(const std::string& host, const std::string& cookieHeader) const;

  // The forum checks question signatures with this secret and the date ("yyyy-mm-dd")
  // that its clock shows; without a secret it refuses every question.
  void Forum(const std::string& secret, const std::string& date);
  // The questions the forum took, in order.
  struct Thread {
    std::string user, title, content, fid, url;
  };
  std::vector<Thread> Threads() const;
  // "host user" for every session a logout page ended, in order.
  std::vector<std::string> LoggedOut() const;

  // From now on, requests to host and path (without query) are answered by handler.
  void Script(const std::string& host, const std::string& path, Handler handler);
  void Reply(const std::string& host, const std::string& path, std::string body, int status = 200);

  std::vector<Request> Requests() const;
  std::vector<Request> RequestsTo(const std::string& host, const std::string& path) const;
  void ClearRequests();

 private:
  struct Account {
    std::string password;
    std::string state;
  };

  void Serve(bool tls, const httplib::Request& req, httplib::Response& res);
  void Default(const Request& r, httplib::Response& res);
  void SignOn(const Request& r, httplib::Response& res);
  void HandleAuth(const Request& r, httplib::Response& res);
  void Api(const Request& r, httplib::Response& res);
  void ForumPage(const Request& r, httplib::Response& res);
  void LogoutPage(const Request& r, httplib::Response& res);
  std::string CookieName(const std::string& host) const;
  std::string UserOf(const Request& r, const std::string& host) const;

  ServiceHosts hosts_;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> pending_;                          // request id -> user
  std::map<std::string, std::string> tokens_;                           // token -> user
  std::map<std::string, std::string> assertions_;                       // sign-on form token -> user
  std::map<std::string, std::map<std::string, std::string>> sessions_;  // host -> session id -> user
  std::set<std::string> club_;
  std::string forumSecret_, forumDate_;
  std::vector<Thread> threads_;
  std::vector<std::string> loggedOut_;
  std::map<std::string, Handler> scripts_;
  std::vector<Request> requests_;
  std::unique_ptr<Loopback> https_;
  std::unique_ptr<Loopback> http_;
};

}  // namespace webtest
