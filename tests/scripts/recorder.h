// A plug-in object for the script tests: writes down every request it receives, with the
// kind of each field, and answers in a fixed way. The recording plug-in library is one; the
// tests put another into the host slot.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plinth/plugin.h"

namespace recorder {

// One field as recorded: its kind ("s" text, "i" integer, "d" float, "b" Boolean) and value.
struct TField {
  std::string name;
  std::string kind;
  std::string value;
};

// One recorded request: who received it and its fields in order.
struct TRecord {
  std::string who;
  std::vector<TField> fields;

  const TField* Find(const std::string& name) const {
    for (const auto& f : fields)
      if (f.name == name) return &f;
    return nullptr;
  }
  // "kind:value" of a field, "-" when absent.
  std::string Get(const std::string& name) const {
    const TField* f = Find(name);
    return f ? f->kind + ":" + f->value : "-";
  }
};

// Escapes the separators so that a record stays one line.
inline std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '|' || c == '\n' || c == '=') {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[(static_cast<unsigned char>(c) >> 4) & 15];
      out += hex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

inline std::string Describe(const std::string& who, const plinth::TBSONDocument& doc) {
  std::string line = Escape(who);
  for (int i = 0; i < doc.GetCount(); ++i) {
    const plinth::TBSONItem& item = doc.GetItem(i);
    const char* kind = "?";
    switch (item.Kind()) {
      case plinth::TBSONKind::String: kind = "s"; break;
      case plinth::TBSONKind::Int: kind = "i"; break;
      case plinth::TBSONKind::Double: kind = "d"; break;
      case plinth::TBSONKind::Boolean: kind = "b"; break;
      case plinth::TBSONKind::Empty: kind = "e"; break;
    }
    line += "|" + Escape(item.Name()) + "=" + kind + Escape(item.AsString());
  }
  return line;
}

inline TRecord Parse(const std::string& line) {
  TRecord r;
  size_t pos = line.find('|');
  r.who = Unescape(line.substr(0, pos));
  while (pos != std::string::npos) {
    const size_t next = line.find('|', pos + 1);
    const std::string part = line.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    const size_t eq = part.find('=');
    r.fields.push_back({Unescape(part.substr(0, eq)), part.substr(eq + 1, 1), Unescape(part.substr(eq + 2))});
    pos = next;
  }
  return r;
}

// Answers every request number. Fields of the request steer it:
//   "raise"        raise EPlugin with that text;
//   "host_req"     first send that request number to the host plug-in with the fields
//                  "host_plugin" (as "plugin") and "host_luaf" (as "luaf");
//   "check_loaded" answer "still_loaded" 1 or 0: whether that plug-in file is loaded.
// The answer adds "answered_by" (text), "ans_int" 7, "ans_float" 2.5 and "ans_bool" true.
class TRecorder : public plinth::TClientPlugin {
 public:
  using Sink = std::function<void(const std::string&)>;
  TRecorder(std::string who, Sink sink) : who_(std::move(who)), sink_(std::move(sink)) {}
  std::string PluginName() const override { return who_; }

 protected:
  void DoInvoke(const plinth::TBSONDocument& req, plinth::TBSONDocument& res) override {
    sink_(Describe(who_, req));
    if (req.HasItem("raise")) throw plinth::EPlugin("raised: %s", {req.GetString("raise")}, "TRecorder.DoInvoke");
    if (req.HasItem("host_req")) {
      auto doc = plinth::TakeDataDocument(static_cast<uint16_t>(req.GetInt("host_req")));
      if (req.HasItem("host_plugin")) doc->Document().SetString("plugin", req.GetString("host_plugin"));
      if (req.HasItem("host_luaf")) doc->Document().SetString("luaf", req.GetString("host_luaf"));
      plinth::Orvik().Invoke("uip", doc->Document());
    }
    if (req.HasItem("check_loaded"))
      res.SetInt("still_loaded", plinth::Orvik().IsLoaded(req.GetString("check_loaded")));
    res.SetString("answered_by", who_);
    res.SetInt("ans_int", 7);
    res.SetDouble("ans_float", 2.5);
    res.SetBool("ans_bool", true);
  }

 private:
  std::string who_;
  Sink sink_;
};

}  // namespace recorder
