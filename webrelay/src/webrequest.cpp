/*
 * Builds form bodies and sends them through HttpRequest::PostInfo, and exposes this as the
 * scriptable WebRequest object with PostData and addUrl. PostData splits an address, encodes a
 * Form (or sends an empty body) and posts it. FormOf turns a scripting dictionary into a Form in
 * its enumeration order, and AddUrl joins two address parts with one slash.
 */
#include "webrequest.h"

#include "automation/server.h"
#include "module.h"
#include "transport.h"

namespace webrelay {

using namespace automation;

namespace {

class WebRequest final : public ServerObject<WebRequest> {
 public:
  WebRequest() : ServerObject(&WebrelayModule()) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"PostData", 0x60030000, kMethod, {In("url", ParamType::Text), InOut("dict", ParamType::Object)}},
         &WebRequest::PostDataMethod},
        {{"addUrl", 0x60030001, kMethod, {InOut("url1", ParamType::Text), InOut("url2", ParamType::Text)}},
         &WebRequest::AddUrlMethod},
    };
    return members;
  }

 private:
  bool ProvidesDispatch(const Guid& iid) const override { return iid == kIidWebRequest; }

  Variant PostDataMethod(CallArgs& a) {
    return Guard("Webrelay.WebRequest.PostData", [&] {
      Object dict(a[1]);
      // When the dict argument holds no object, the post goes out with an empty body.
      if (!dict) return Variant(PostData(a.Text(0), nullptr));
      Form form = FormOf(dict);
      return Variant(PostData(a.Text(0), &form));
    });
  }

  Variant AddUrlMethod(CallArgs& a) {
    return Guard("Webrelay.WebRequest.addUrl", [&] {
      std::string url1 = a.Text(0), url2 = a.Text(1);
      std::string joined = AddUrl(url1, url2);
      a.Set(0, url1);
      a.Set(1, url2);
      return Variant(joined);
    });
  }
};

}  // namespace

std::string BuildFormBody(const Form& form) {
  std::string body;
  for (std::size_t i = 0; i < form.size(); ++i) {
    // Fields go in form order joined by "&", and only values are encoded, so {"a", "x y"} gives
    // "a=x%20y".
    if (i > 0) body += '&';
    body += form[i].first;
    body += '=';
    body += HttpRequest::UrlEncode(form[i].second);
  }
  return body;
}

Form FormOf(const Object& dict) {
  Form form;
  const std::int32_t count = dict.Call("Count").ToInt();
  // Entries are numbered from 1, and each value is looked up by its name.
  for (std::int32_t i = 1; i <= count; ++i) {
    const std::string key = dict.Call("Name", i).ToText();
    form.emplace_back(key, dict.Item(key).ToText());
  }
  return form;
}

std::string PostData(const std::string& url, const Form* form) {
  Address a = SplitAddress(url);
  const std::string body = form ? BuildFormBody(*form) : std::string();
  return HttpRequest::PostInfo(a.host, a.port, a.path, body, a.tls);
}

std::string AddUrl(std::string& url1, std::string& url2) {
  // When either part is empty, the other is answered untouched, slash and all.
  if (url1.empty() || url2.empty()) return url1 + url2;
  if (url1.back() == '/') url1.pop_back();
  if (url2.front() == '/') url2.erase(0, 1);
  return url1 + "/" + url2;
}

IDispatch* NewWebRequest() { return MakeObject<WebRequest>().Detach(); }

}  // namespace webrelay
