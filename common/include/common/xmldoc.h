// The one XML document class of the project: a thin wrapper over libxml2.
//
// Parsing never touches the network, never loads a DTD and never expands entities
// declared by the document (a reference to such an entity stays a reference and reads
// as nothing); input above a size bound is refused. Documents declared "gb2312", "gbk"
// or "gb18030" are read as GB18030 and written back as GB18030 bytes under their own
// declaration; everything inside is UTF-8. Errors are EXmlError exceptions.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace common {

class EXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TXmlFormat {
  Readable,  // each level indented by two spaces, lines ended by CR LF
  Compact,   // no indentation, no line breaks
};

// An element of a TXmlDocument; a plain handle, valid while its document lives. A
// default-made (null) handle reads as empty; changing it throws.
class TXmlElement {
 public:
  TXmlElement() = default;
  explicit operator bool() const { return node_ != nullptr; }

  // The tag name as written, with its prefix ("soap:Body").
  std::string Name() const;
  // The element's own text: its text and CDATA children joined (not the text of
  // child elements).
  std::string Text() const;
  // Replaces every child with the one text. Bytes that are not UTF-8 and characters
  // XML cannot hold (control characters but tab, CR and LF) become U+FFFD.
  void SetText(std::string_view text);

  // The child elements in document order (text, comments and the like are skipped).
  std::vector<TXmlElement> Children() const;
  // The first child element whose name equals name without regard to (ASCII) case,
  // or a null handle.
  TXmlElement FirstChild(std::string_view name) const;
  // A new empty child element after the last child. Throws on a name XML does not allow.
  TXmlElement AppendChild(std::string_view name);

  bool HasAttribute(std::string_view name) const;
  // The attribute's value, or "" when absent.
  std::string Attribute(std::string_view name) const;
  // Sets or adds the attribute; the value is cleaned like SetText.
  void SetAttribute(std::string_view name, std::string_view value);
  // Every attribute as (name, value), in document order.
  std::vector<std::pair<std::string, std::string>> Attributes() const;

 private:
  friend class TXmlDocument;
  explicit TXmlElement(_xmlNode* node) : node_(node) {}
  _xmlNode* Checked() const;
  _xmlNode* node_ = nullptr;
};

class TXmlDocument {
 public:
  static constexpr size_t kDefaultMaxSize = 16 * 1024 * 1024;

  // A new document: version "1.0", the given declared encoding, an empty root element.
  explicit TXmlDocument(std::string_view rootName, std::string encoding = "UTF-8");
  // Parses bytes; sourceName (a file name) only goes into error messages.
  static TXmlDocument Parse(std::string_view bytes, size_t maxSize = kDefaultMaxSize, std::string_view sourceName = {});
  // Reads and parses a file (name resolved through plinth::NativePath).
  static TXmlDocument LoadFromFile(const std::string& fileName, size_t maxSize = kDefaultMaxSize);

  TXmlDocument(TXmlDocument&&) noexcept;
  TXmlDocument& operator=(TXmlDocument&&) noexcept;
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;
  ~TXmlDocument();

  TXmlElement Root() const;
  // The declared encoding as written in the document ("gb2312"); "UTF-8" when the
  // document declares none.
  const std::string& Encoding() const { return encoding_; }
  void SetEncoding(std::string encoding) { encoding_ = std::move(encoding); }

  // The document as bytes, starting with its XML declaration, in the given encoding
  // (empty: the document's own). UTF-8 and the GB family can be written; another
  // encoding raises EXmlError.
  std::string Serialize(TXmlFormat format, std::string_view encoding = {}) const;

 private:
  struct DocDeleter {
    void operator()(_xmlDoc* doc) const;
  };
  TXmlDocument() = default;
  std::unique_ptr<_xmlDoc, DocDeleter> doc_;
  std::string encoding_;
};

}  // namespace common
