/*
 * Builds, reads, edits and writes XML documents on top of libxml2. TXmlElement is a light handle
 * on one libxml2 element node: on a null handle the reading methods return empty values and the
 * writing methods throw EXmlError. TXmlDocument owns the libxml2 document, and its elements hold
 * pointers into it. Parse checks the size, reads the declared encoding itself, reads GB-family
 * input as GB18030, then parses without network access and gathers libxml2's messages into the
 * exception. The tree's text stays UTF-8 while encoding_ keeps the name Serialize writes back, and
 * LoadFromFile reads a regular file under a size cap and hands it to Parse.
 */
#include "common/xmldoc.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/textcodec.h"
#include "plinth/ascii.h"
#include "plinth/fd.h"
#include "plinth/files.h"

namespace common {
namespace {

// xmlInitParser runs once per process even when several threads create or parse documents at the
// same time; each document-creating entry point calls this first.
void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// The pointer is only valid while s lives unchanged, which is why callers keep the name in a local
// std::string.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
// A null libxml2 string, such as a missing namespace prefix, reads as "".
std::string S(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// The comparison is ASCII-only: "UTF-8" equals "utf-8", but other bytes must match exactly.
bool SameText(std::string_view a, std::string_view b) { return plinth::AsciiEqualNoCase(a, b); }

bool IsGbFamily(std::string_view enc) {
  return SameText(enc, "gb2312") || SameText(enc, "gbk") || SameText(enc, "gb18030");
}

// An empty name counts as UTF-8, the default for a document that names no encoding.
bool IsUtf8(std::string_view enc) { return enc.empty() || SameText(enc, "utf-8") || SameText(enc, "utf8"); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding named by the XML declaration at the start of bytes, as written; "" when
// there is no declaration, no encoding in it, or a byte order mark (then UTF-8/16 rule).
std::string DeclaredEncoding(std::string_view bytes) {
  // The declaration must start at byte 0 and be followed by whitespace, so "<?xml-stylesheet" or a
  // byte order mark yields "". Input shorter than five bytes fails the first test before bytes[5]
  // is read.
  if (bytes.substr(0, 5) != "<?xml" || bytes.size() < 6 || !IsSpace(bytes[5])) return {};
  size_t end = bytes.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view decl = bytes.substr(0, end);
  size_t pos = decl.find("encoding");
  // pos is never 0 here because decl starts with "<?xml". Requiring whitespace before the word
  // rejects names such as "xencoding".
  if (pos == std::string_view::npos || !IsSpace(decl[pos - 1])) return {};
  pos += 8;
  while (pos < decl.size() && IsSpace(decl[pos])) ++pos;
  if (pos >= decl.size() || decl[pos] != '=') return {};
  ++pos;
  while (pos < decl.size() && IsSpace(decl[pos])) ++pos;
  // Example: `<?xml version="1.0" encoding = 'GBK'?>` gives "GBK". Spaces around '=' are skipped,
  // and the closing quote must match the opening one.
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return {};
  char quote = decl[pos++];
  size_t close = decl.find(quote, pos);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(pos, close - pos));
}

// Decodes one UTF-8 character at s[i]; returns its code point and advances i, or
// returns -1 and advances i by one byte when the bytes there are no UTF-8 character.
long NextCodePoint(std::string_view s, size_t& i) {
  // Bytes are read as unsigned, so the comparisons against 0x80 and above hold even where char is
  // signed.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t n;
  long cp;
  // Lead bytes 0xC0 and 0xC1 are missing on purpose because they can only begin overlong forms.
  // 0xF4 is the highest lead byte that can reach U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, cp = c & 0x07;
  else {
    ++i;
    return -1;
  }
  // For a sequence cut off at the end, only the lead byte is consumed, and the bytes after it are
  // decoded again on their own.
  if (i + n > s.size()) {
    ++i;
    return -1;
  }
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    // Example: "\xE4\xB8\xAD" starts with cp=4, then 4<<6|0x38 = 0x138, then 0x138<<6|0x2D =
    // 0x4E2D, which passes the range checks, so i advances by 3.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values above U+10FFFF are no characters.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += n;
  return cp;
}

// These are the characters XML 1.0 allows. Control characters other than tab, LF and CR are
// excluded, as are U+FFFE and U+FFFF.
bool IsXmlChar(long cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Text that a document can hold: every bad byte and every character XML forbids
// becomes U+FFFD.
std::string XmlSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    long cp = NextCodePoint(s, i);
    // Each bad byte adds one replacement character, because NextCodePoint skips one byte on
    // failure. Example: "a\x01b" becomes "a", U+FFFD, "b".
    if (cp < 0 || !IsXmlChar(cp))
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, i - start));
  }
  return out;
}

std::string CheckedName(std::string_view name, const char* what) {
  std::string n(name);
  // An embedded NUL would cut the name short in libxml2's C-string calls. xmlValidateQName returns
  // 0 for a valid name such as "a:b". The rejected name goes through XmlSafe so the message stays
  // valid UTF-8.
  if (n.empty() || n.find('\0') != std::string::npos || xmlValidateQName(X(n), 0) != 0)
    throw EXmlError(std::string("invalid XML ") + what + " name \"" + XmlSafe(n) + "\"");
  return n;
}

// The prefix is part of the name, so an attribute xml:lang matches "xml:lang" and not "lang".
std::string QualifiedName(const xmlChar* name, xmlNs* ns) {
  std::string n = S(name);
  if (ns && ns->prefix) return S(ns->prefix) + ":" + n;
  return n;
}

// The text children of a node joined; entity references are left out on purpose.
std::string OwnText(xmlNode* node) {
  std::string text;
  // Only direct text children count: <a>x<b>y</b>z</a> gives "xz".
  for (xmlNode* c = node->children; c; c = c->next)
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) text += S(c->content);
  return text;
}

xmlAttr* FindAttribute(xmlNode* node, std::string_view name) {
  for (xmlAttr* a = node->properties; a; a = a->next)
    if (QualifiedName(a->name, a->ns) == name) return a;
  return nullptr;
}

// In libxml2 an attribute's value is held in text children, just as an element's text is, so
// OwnText reads it through the node cast.
std::string AttributeValue(xmlAttr* a) { return OwnText(reinterpret_cast<xmlNode*>(a)); }

// The internal text of a document is UTF-8 whatever it declares; telling libxml2 so
// also keeps it from writing non-ASCII attribute text as character references.
void MarkUtf8(xmlDoc* doc) {
  // The old string is replaced at once, so doc->encoding never points at freed memory.
  if (doc->encoding) xmlFree(const_cast<xmlChar*>(doc->encoding));
  doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
}

std::string ErrorText(const xmlError* err, std::string_view sourceName) {
  std::string where =
      sourceName.empty() ? std::string("XML error") : "XML error in \"" + std::string(sourceName) + "\"";
  if (!err || !err->message) return where + ": the document is not well-formed";
  std::string msg = err->message;
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  return where + " at line " + std::to_string(err->line) + ": " + msg;
}

// While alive, libxml2's messages outside the parser context (encoding and I/O errors)
// on this thread are collected instead of printed to stderr.
class GenericErrors {
 public:
  // The previous handler and context are saved and then restored by the destructor. Instances must
  // therefore end in the reverse order of their creation.
  GenericErrors() : oldFunc_(xmlGenericError), oldCtx_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(this, &GenericErrors::Collect);
  }
  ~GenericErrors() { xmlSetGenericErrorFunc(oldCtx_, oldFunc_); }
  GenericErrors(const GenericErrors&) = delete;
  GenericErrors& operator=(const GenericErrors&) = delete;

  // The first message, on one line.
  std::string First() const {
    std::string first = text_.substr(0, text_.find('\n'));
    while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.pop_back();
    return first;
  }

 private:
  // Once more than 4096 characters have been gathered, further messages are dropped, and vsnprintf
  // cuts each one to 511 bytes.
  static void Collect(void* ctx, const char* msg, ...) {
    auto* self = static_cast<GenericErrors*>(ctx);
    if (self->text_.size() > 4096) return;
    char buf[512];
    va_list args;
    va_start(args, msg);
    std::vsnprintf(buf, sizeof buf, msg, args);
    va_end(args);
    self->text_ += buf;
  }

  xmlGenericErrorFunc oldFunc_;
  void* oldCtx_;
  std::string text_;
};

// The serialized form of one node (and its subtree), UTF-8, without declaration.
std::string DumpNode(xmlNode* node, bool readable) {
  xmlBuffer* buf = xmlBufferCreate();
  if (!buf) throw std::bad_alloc();
  std::unique_ptr<xmlBuffer, void (*)(xmlBuffer*)> holder(buf, xmlBufferFree);
  // No declaration is written here because Serialize writes its own with the chosen encoding name.
  int options = XML_SAVE_NO_DECL | (readable ? XML_SAVE_FORMAT : 0);
  xmlSaveCtxt* ctxt = xmlSaveToBuffer(buf, "UTF-8", options);
  if (!ctxt) throw EXmlError("cannot start writing XML");
  long rc = xmlSaveTree(ctxt, node);
  // The save context is closed before rc is checked so that it is freed on failure too. The buffer
  // is read only after closing, when its content has been flushed.
  xmlSaveClose(ctxt);
  if (rc < 0) throw EXmlError("cannot write XML");
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
}

}  // namespace

// ---- TXmlElement ----

xmlNode* TXmlElement::Checked() const {
  if (!node_) throw EXmlError("no such XML element");
  return node_;
}

std::string TXmlElement::Name() const { return node_ ? QualifiedName(node_->name, node_->ns) : std::string(); }

std::string TXmlElement::Text() const { return node_ ? OwnText(node_) : std::string(); }

void TXmlElement::SetText(std::string_view text) {
  xmlNode* node = Checked();
  std::string safe = XmlSafe(text);
  // All children are removed, child elements included, not only the text.
  xmlNodeSetContent(node, nullptr);  // frees every child
  // Empty text leaves the element with no children at all.
  if (safe.empty()) return;
  xmlNode* t = xmlNewDocTextLen(node->doc, X(safe), static_cast<int>(safe.size()));
  if (!t) throw std::bad_alloc();
  xmlAddChild(node, t);
}

std::vector<TXmlElement> TXmlElement::Children() const {
  std::vector<TXmlElement> out;
  if (!node_) return out;
  for (xmlNode* c = node_->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(TXmlElement(c));
  return out;
}

TXmlElement TXmlElement::FirstChild(std::string_view name) const {
  if (!node_) return {};
  for (xmlNode* c = node_->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && SameText(QualifiedName(c->name, c->ns), name)) return TXmlElement(c);
  return {};
}

TXmlElement TXmlElement::AppendChild(std::string_view name) {
  xmlNode* node = Checked();
  std::string n = CheckedName(name, "element");
  // No namespace is attached, so a prefix in name stays part of the plain name.
  xmlNode* child = xmlNewDocNode(node->doc, nullptr, X(n), nullptr);
  if (!child) throw std::bad_alloc();
  xmlAddChild(node, child);
  return TXmlElement(child);
}

bool TXmlElement::HasAttribute(std::string_view name) const { return node_ && FindAttribute(node_, name); }

std::string TXmlElement::Attribute(std::string_view name) const {
  xmlAttr* a = node_ ? FindAttribute(node_, name) : nullptr;
  return a ? AttributeValue(a) : std::string();
}

void TXmlElement::SetAttribute(std::string_view name, std::string_view value) {
  xmlNode* node = Checked();
  std::string safe = XmlSafe(value);
  // An existing attribute is rewritten in place and keeps its position. Its name is not checked,
  // since the document already holds it.
  if (xmlAttr* a = FindAttribute(node, name)) {
    xmlNodeSetContent(reinterpret_cast<xmlNode*>(a), nullptr);
    if (!safe.empty())
      xmlAddChild(reinterpret_cast<xmlNode*>(a), xmlNewDocTextLen(node->doc, X(safe), static_cast<int>(safe.size())));
    return;
  }
  // The name is checked before anything changes, so an invalid name throws and leaves the element
  // as it was.
  std::string n = CheckedName(name, "attribute");
  if (!xmlNewProp(node, X(n), X(safe))) throw std::bad_alloc();
}

std::vector<std::pair<std::string, std::string>> TXmlElement::Attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!node_) return out;
  for (xmlAttr* a = node_->properties; a; a = a->next)
    out.emplace_back(QualifiedName(a->name, a->ns), AttributeValue(a));
  return out;
}

// ---- TXmlDocument ----

void TXmlDocument::DocDeleter::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

// encoding_ is the encoding Serialize writes by default, and an empty argument becomes "UTF-8".
TXmlDocument::TXmlDocument(std::string_view rootName, std::string encoding) : encoding_(std::move(encoding)) {
  InitLibxml();
  std::string n = CheckedName(rootName, "element");
  // doc_ owns the document before the root is made, so a later throw frees it.
  doc_.reset(xmlNewDoc(BAD_CAST "1.0"));
  if (!doc_) throw std::bad_alloc();
  MarkUtf8(doc_.get());
  xmlNode* root = xmlNewDocNode(doc_.get(), nullptr, X(n), nullptr);
  if (!root) throw std::bad_alloc();
  xmlDocSetRootElement(doc_.get(), root);
  if (encoding_.empty()) encoding_ = "UTF-8";
}

TXmlDocument::TXmlDocument(TXmlDocument&&) noexcept = default;
TXmlDocument& TXmlDocument::operator=(TXmlDocument&&) noexcept = default;
TXmlDocument::~TXmlDocument() = default;

TXmlDocument TXmlDocument::Parse(std::string_view bytes, size_t maxSize, std::string_view sourceName) {
  InitLibxml();
  std::string where = sourceName.empty() ? std::string("XML document") : "\"" + std::string(sourceName) + "\"";
  if (bytes.size() > maxSize)
    throw EXmlError(where + " is too large (" + std::to_string(bytes.size()) + " bytes, at most " +
                    std::to_string(maxSize) + ")");
  // xmlCtxtReadMemory takes an int length, so larger input is refused even when maxSize allows it.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw EXmlError(where + " is too large");

  std::string declared = DeclaredEncoding(bytes);
  // No network, no DTD loading, no entity substitution (XML_PARSE_NOENT is never set),
  // no messages on stderr (the error comes back in the exception).
  int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  const char* forced = nullptr;
  // Example: with "gb2312" declared, libxml2 decodes the bytes as GB18030, and
  // XML_PARSE_IGNORE_ENC stops it switching back to the declared name.
  if (IsGbFamily(declared)) {
    forced = "GB18030";  // a superset of what "gb2312" and "gbk" files hold in practice
    options |= XML_PARSE_IGNORE_ENC;
  }

  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxt*)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!ctxt) throw std::bad_alloc();
  std::string url(sourceName);
  // generic stays alive past the read, so encoding and I/O messages from it can be added to the
  // exception text.
  GenericErrors generic;
  xmlDoc* raw = xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()),
                                  url.empty() ? nullptr : url.c_str(), forced, options);
  std::unique_ptr<_xmlDoc, DocDeleter> doc(raw);
  // A document that libxml2 returns despite not being well-formed is refused all the same.
  if (!doc || !ctxt->wellFormed) {
    std::string text = ErrorText(xmlCtxtGetLastError(ctxt.get()), sourceName);
    std::string more = generic.First();
    if (!more.empty()) text += " (" + more + ")";
    throw EXmlError(text);
  }
  if (!xmlDocGetRootElement(doc.get())) throw EXmlError(ErrorText(nullptr, sourceName));

  TXmlDocument result;
  // When the bytes declare no encoding, the name libxml2 recorded is used, if any; otherwise
  // "UTF-8".
  if (declared.empty() && doc->encoding) declared = S(doc->encoding);
  result.encoding_ = declared.empty() ? "UTF-8" : declared;
  // From here on the tree says UTF-8, which is what its text is, while the source's encoding name
  // lives on in encoding_.
  MarkUtf8(doc.get());
  result.doc_ = std::move(doc);
  return result;
}

TXmlDocument TXmlDocument::LoadFromFile(const std::string& fileName, size_t maxSize) {
  std::string path = plinth::NativePath(fileName);
  // Opened without waiting, so that a pipe in the file's place is refused instead of holding
  // the reader.
  const plinth::TFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!owned) throw EXmlError("cannot open \"" + fileName + "\": " + std::strerror(errno));
  const int fd = owned.fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) throw EXmlError("cannot read \"" + fileName + "\": " + std::strerror(errno));
  // Directories, devices and FIFOs are refused before any read.
  if (!S_ISREG(st.st_mode)) throw EXmlError("\"" + fileName + "\" is not a file");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // This is an early refusal based on fstat. ReadAll is bounded by maxSize as well, for a file
  // that grows after the stat.
  if (static_cast<unsigned long long>(st.st_size) > maxSize)
    throw EXmlError("\"" + fileName + "\" is too large (" + std::to_string(st.st_size) + " bytes, at most " +
                    std::to_string(maxSize) + ")");
  std::string bytes;
  if (const int rc = plinth::ReadAll(fd, bytes, maxSize); rc == EFBIG)
    throw EXmlError("\"" + fileName + "\" is too large");
  else if (rc != 0)
    throw EXmlError("cannot read \"" + fileName + "\": " + std::strerror(rc));
  return Parse(bytes, maxSize, fileName);
}

TXmlElement TXmlDocument::Root() const { return TXmlElement(doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr); }

std::string TXmlDocument::Serialize(TXmlFormat format, std::string_view encoding) const {
  if (!doc_) throw EXmlError("empty XML document");
  // An empty argument means the encoding recorded at parse or construction.
  std::string enc = encoding.empty() ? encoding_ : std::string(encoding);
  // Only UTF-8 and GB-family names can be written; "ISO-8859-1", for example, throws.
  if (!IsUtf8(enc) && !IsGbFamily(enc)) throw EXmlError("cannot write XML in the encoding \"" + enc + "\"");
  const bool readable = format == TXmlFormat::Readable;

  std::string body;
  // Every top-level node is written, including comments and processing instructions around the
  // root.
  for (xmlNode* n = doc_->children; n; n = n->next) {
    body += DumpNode(n, readable);
    if (readable) body += '\n';
  }
  if (readable) {
    // Lines end in CR LF. A line feed inside text becomes CR LF too, which a parser
    // reads back as the same line feed; a CR of the text itself is written as &#13;.
    std::string crlf;
    crlf.reserve(body.size() + body.size() / 16);
    for (char c : body) {
      // Example: "<a>\n</a>" becomes "<a>\r\n</a>".
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    body.swap(crlf);
  }

  // The version comes from the document, with "1.0" when it records none.
  std::string version = doc_->version ? S(doc_->version) : std::string("1.0");
  std::string out = "<?xml version=\"" + version + "\" encoding=\"" + enc + "\"?>";
  if (readable) out += "\r\n";
  // The body is built as UTF-8 and converted with ToGbk for GB-family names. The declaration is
  // prepended as is.
  out += IsGbFamily(enc) ? ToGbk(body) : body;
  return out;
}

}  // namespace common
