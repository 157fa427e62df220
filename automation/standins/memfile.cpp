// MEMFILE.MemFileCtrl.1: a text buffer that is written piece by piece and handed back
// whole, and a reader of a whole file's bytes.
#include <fstream>
#include <iterator>
#include <vector>

#include "module.h"
#include "plinth/files.h"

namespace standins {
namespace {

class MemFile final : public ServerObject<MemFile> {
 public:
  MemFile() : ServerObject(&StandinsModule()) {}

  static const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {{"Open", 1, kMethod, {}}, &MemFile::Open},
        {{"Write", 2, kMethod, {In("Text", ParamType::Text)}}, &MemFile::Write},
        {{"Close", 3, kMethod, {Optional("Result", ParamType::Text, true)}}, &MemFile::Close},
        {{"LoadFile", 4, kMethod, {In("Path", ParamType::Text), Optional("Content", ParamType::Variant, true)}},
         &MemFile::LoadFile},
    };
    return members;
  }

 private:
  Variant Open(CallArgs&) {
    buffer_.clear();
    return {};
  }

  Variant Write(CallArgs& a) {
    buffer_ += a.Text(0);
    return {};
  }

  // Everything written since Open, into Result and as the answer.
  Variant Close(CallArgs& a) {
    std::string text = std::move(buffer_);
    buffer_.clear();
    a.Set(0, text);
    return text;
  }

  // Reads the file's bytes into Content (an array never dimensioned for an empty file).
  Variant LoadFile(CallArgs& a) {
    const std::string path = plinth::NativePath(a.Text(0));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error::Raise(53, "MEMFILE.MemFileCtrl.1", "文件未找到: " + a.Text(0));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Error::Raise(57, "MEMFILE.MemFileCtrl.1", "设备 I/O 错误: " + a.Text(0));
    a.Set(1, bytes.empty() ? Variant::UndimensionedBytes() : Variant::Bytes(std::move(bytes)));
    return true;
  }

  std::string buffer_;
};

}  // namespace

IDispatch* NewMemFile() { return MakeObject<MemFile>().Detach(); }

}  // namespace standins
