// Name/value settings and their XML file form, and the two process-wide settings
// objects of this deliverable (Config/SysConfig.Xml and Config/UserConfig.Xml).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "common/xmldoc.h"

namespace common {

// Abstract name/value store.
class TNameValueColl {
 public:
  virtual std::string ReadString(const std::string& name) const = 0;
  virtual int32_t ReadInteger(const std::string& name) const = 0;
  virtual double ReadFloat(const std::string& name) const = 0;
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
  virtual void WriteInteger(const std::string& name, int32_t value) = 0;
  virtual void WriteFloat(const std::string& name, double value) = 0;
  virtual ~TNameValueColl() = default;
};

// Settings in an XML file: one child element of the root per key, the value being the
// element's text. Keys match without regard to case. Every write saves the file at once.
class TXmlConfig : public TNameValueColl {
 public:
  // The largest settings file read: these hold a few keys. A larger one is refused as
  // one that cannot be parsed.
  static constexpr size_t kMaxFileSize = 1024 * 1024;

  TXmlConfig();
  ~TXmlConfig() override;

  // Remembers the file name and parses the file when it exists; otherwise starts an
  // empty "gb2312" document with the root "params". Nothing is written here. A file
  // that exists but cannot be read or parsed, or is above kMaxFileSize, raises EXmlError; this object then reads
  // every key as its default and refuses to save, so that file is never overwritten.
  void LoadFromFile(const std::string& fileName);
  // Writes the whole document to the file (through a temporary file in the same
  // folder, renamed over it): readable when the document was started new, compact
  // when it was parsed from the file. Raises plinth::ETax when the file could not be
  // parsed at load, or cannot be written.
  void Save();
  TXmlElement Root() const;
  const std::string& FileName() const { return fileName_; }

  // The text of the first child whose name equals the key; "" when absent.
  std::string ReadString(const std::string& name) const override;
  // The text as a decimal integer (optional sign, digits, nothing else, within 32
  // bits); 0 when absent or no such number.
  int32_t ReadInteger(const std::string& name) const override;
  // The text with its first "," taken as ".", as a finite number; 0.0 when absent or
  // no number.
  double ReadFloat(const std::string& name) const override;
  void WriteString(const std::string& name, const std::string& value) override;
  void WriteInteger(const std::string& name, int32_t value) override;
  void WriteFloat(const std::string& name, double value) override;

 private:
  TXmlDocument doc_;
  std::string fileName_;
  bool parsed_ = false;      // parsed from an existing file: written compact
  bool unreadable_ = false;  // the file exists but could not be parsed: never written
};

// The process-wide settings of Config/SysConfig.Xml and Config/UserConfig.Xml, made
// and loaded on the first call. When the system file's load fails its error leaves the
// first call; the object stays registered and later calls return it without loading
// again. The user's file holds preferences only: one that cannot be read is written to
// the log once ("文件(%s)格式错误!" and the reason) and reads as absent.
TXmlConfig& SysConfig();
TXmlConfig& UserConfig();

// Writes "文件(%s)格式错误!" with the file's name as it lies here, and why it could not be
// read, to the log.
void LogFormatError(const std::string& fileName, const std::exception& reason);
// Reads an XML file that the desk or a plug-in starts from. One that cannot be read or
// parsed is logged (LogFormatError) and raises plinth::ETax "文件(%s)格式错误!" at the
// given location: the person reads what is wrong in their words, the log keeps the
// parser's.
TXmlDocument LoadStartUpXml(const std::string& fileName, const char* location,
                            size_t maxSize = TXmlDocument::kDefaultMaxSize);
// Frees both; the next call makes and loads them again. The deliverable's unload does this.
void FreeSettings();

}  // namespace common
