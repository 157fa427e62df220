// "Microsoft.XMLDOM": an XML document on libxml2 with XPath selection. Parsing never
// touches the network, loads no DTD and expands no entity the document declares (a
// reference to one reads as nothing); texts above a size bound are refused.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <mutex>
#include <vector>

#include "module.h"

namespace standins {
namespace {

using DocPtr = std::shared_ptr<xmlDoc>;

void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void IgnoreError(void*, xmlErrorPtr) {}

bool IsBlank(const xmlChar* text) {
  if (!text) return true;
  for (; *text; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
  return true;
}

// The text of all text and CDATA nodes below a node, in document order; comments,
// processing instructions and entity references add nothing.
void CollectText(const xmlNode* node, std::string& out) {
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      if (node->content) out += reinterpret_cast<const char*>(node->content);
      return;
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      for (const xmlNode* c = node->children; c; c = c->next) CollectText(c, out);
      return;
    default: return;
  }
}

// The text of a node: a comment or processing instruction has its own.
std::string NodeText(const xmlNode* node) {
  std::string out;
  if ((node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) && node->content)
    out = reinterpret_cast<const char*>(node->content);
  else
    CollectText(node, out);
  return out;
}

// Text nodes of nothing but white space are not part of the document, as in a document
// object model that does not preserve white space: they are neither children nor text,
// and paths do not see them.
void StripBlankText(xmlNode* node) {
  for (xmlNode* c = node->children; c;) {
    xmlNode* next = c->next;
    if (c->type == XML_TEXT_NODE && IsBlank(c->content)) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    } else if (c->type == XML_ELEMENT_NODE) {
      StripBlankText(c);
    }
    c = next;
  }
}

std::vector<xmlNode*> VisibleChildren(xmlNode* node) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = node->children; c; c = c->next)
    if (c->type != XML_DTD_NODE) out.push_back(c);
  return out;
}

std::vector<xmlNode*> Select(const DocPtr& doc, xmlNode* context, const std::string& path) {
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc.get());
  if (!ctx) throw std::bad_alloc();
  ctx->node = context;
  ctx->error = &IgnoreError;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), ctx);
  xmlXPathFreeContext(ctx);
  if (!result) throw Error(E_FAIL, "Microsoft.XMLDOM", "无效的 XPath 表达式: " + path);
  std::vector<xmlNode*> nodes;
  if (result->type == XPATH_NODESET && result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNode* n = result->nodesetval->nodeTab[i];
      if (n && n->type != XML_NAMESPACE_DECL) nodes.push_back(n);
    }
  }
  xmlXPathFreeObject(result);
  return nodes;
}

Variant NodeObject(const DocPtr& doc, xmlNode* node);
Variant ListObject(const DocPtr& doc, std::vector<xmlNode*> nodes);

class NodeList final : public ServerObject<NodeList> {
 public:
  NodeList(DocPtr doc, std::vector<xmlNode*> nodes)
      : ServerObject(&StandinsModule()), doc_(std::move(doc)), nodes_(std::move(nodes)) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"item", DISPID_VALUE, kMethod | kGet, {In("Index", ParamType::Int)}}, &NodeList::Item},
        {{"length", 1, kGet, {}}, &NodeList::Length},
    };
    return members;
  }

 private:
  // The node at position i from 0, or no object past the end.
  Variant Item(CallArgs& a) {
    std::int32_t i = a.Int(0);
    if (i < 0 || static_cast<std::size_t>(i) >= nodes_.size()) return Variant::Nothing();
    return NodeObject(doc_, nodes_[static_cast<std::size_t>(i)]);
  }
  Variant Length(CallArgs&) { return static_cast<std::int32_t>(nodes_.size()); }

  DocPtr doc_;
  std::vector<xmlNode*> nodes_;
};

// Members that documents and nodes share.
template <class T>
class NodeBase : public ServerObject<T> {
 protected:
  NodeBase() : ServerObject<T>(&StandinsModule()) {}

  // The node these members act on; null for a document with nothing loaded.
  virtual xmlNode* Target() const = 0;
  virtual DocPtr Doc() const = 0;

  Variant Text(CallArgs&) {
    xmlNode* n = Target();
    return n ? NodeText(n) : std::string();
  }
  Variant ChildNodes(CallArgs&) {
    xmlNode* n = Target();
    return ListObject(Doc(), n ? VisibleChildren(n) : std::vector<xmlNode*>{});
  }
  Variant SelectSingleNode(CallArgs& a) {
    xmlNode* n = Target();
    if (!n) return Variant::Nothing();
    auto nodes = Select(Doc(), n, a.Text(0));
    return nodes.empty() ? Variant::Nothing() : NodeObject(Doc(), nodes.front());
  }
  Variant SelectNodes(CallArgs& a) {
    xmlNode* n = Target();
    return ListObject(Doc(), n ? Select(Doc(), n, a.Text(0)) : std::vector<xmlNode*>{});
  }
};

class Node final : public NodeBase<Node> {
 public:
  Node(DocPtr doc, xmlNode* node) : doc_(std::move(doc)), node_(node) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"Text", 1, kGet, {}}, &Node::Text},
        {{"tagName", 2, kGet, {}}, &Node::TagName},
        {{"childNodes", 3, kGet, {}}, &Node::ChildNodes},
        {{"SelectSingleNode", 4, kMethod, {In("Path", ParamType::Text)}}, &Node::SelectSingleNode},
        {{"SelectNodes", 5, kMethod, {In("Path", ParamType::Text)}}, &Node::SelectNodes},
    };
    return members;
  }

 private:
  xmlNode* Target() const override { return node_; }
  DocPtr Doc() const override { return doc_; }

  // The element's name with its prefix; only elements have one.
  Variant TagName(CallArgs&) {
    if (node_->type != XML_ELEMENT_NODE) throw Error(DISP_E_MEMBERNOTFOUND, "Microsoft.XMLDOM");
    std::string name;
    if (node_->ns && node_->ns->prefix) name = std::string(reinterpret_cast<const char*>(node_->ns->prefix)) + ":";
    return name + reinterpret_cast<const char*>(node_->name);
  }

  DocPtr doc_;
  xmlNode* node_;
};

class Document final : public NodeBase<Document> {
 public:
  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"Loadxml", 1, kMethod, {In("Text", ParamType::Text)}}, &Document::LoadXml},
        {{"Text", 2, kGet, {}}, &Document::Text},
        {{"childNodes", 3, kGet, {}}, &Document::ChildNodes},
        {{"SelectSingleNode", 4, kMethod, {In("Path", ParamType::Text)}}, &Document::SelectSingleNode},
        {{"SelectNodes", 5, kMethod, {In("Path", ParamType::Text)}}, &Document::SelectNodes},
    };
    return members;
  }

 private:
  xmlNode* Target() const override { return reinterpret_cast<xmlNode*>(doc_.get()); }
  DocPtr Doc() const override { return doc_; }

  // True when the text is well-formed XML; the document then holds it. Otherwise the
  // document is empty. The text is taken as it is: an encoding it declares is ignored.
  Variant LoadXml(CallArgs& a) {
    doc_.reset();
    const std::string text = a.Text(0);
    if (text.empty() || text.size() > kMaxParseSize) return false;
    InitLibxml();
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    doc_ = DocPtr(doc, &xmlFreeDoc);
    StripBlankText(reinterpret_cast<xmlNode*>(doc));
    return true;
  }

  DocPtr doc_;
};

Variant NodeObject(const DocPtr& doc, xmlNode* node) { return Variant(MakeObject<Node>(doc, node)); }

Variant ListObject(const DocPtr& doc, std::vector<xmlNode*> nodes) {
  return Variant(MakeObject<NodeList>(doc, std::move(nodes)));
}

}  // namespace

IDispatch* NewXmlDom() { return MakeObject<Document>().Detach(); }

}  // namespace standins
