// The picture pack: PNG pictures by relative file name, read from the packed picture file
// Config/pngs.sys and, for any name the pack does not hold, from the Pictures/ folder on
// first request. The desk surface, its elements and the desk window frame take all their
// skin pictures from here.
//
// pngs.sys (integers 32-bit signed little-endian):
//   "Vestrum-Tax" (11 bytes), L, then L bytes: U, a zlib stream that inflates to U bytes
//   (common::InflateBlock, TInflateEnd::Prefix: the stream may go on past U bytes).
//   The inflated payload: N, then N records of K, K name bytes (GB18030), M, M PNG bytes.
// Every count and length is checked against the bytes that hold it and against the caps
// below before it is used; a pack that fails a check is a format error.
#pragma once

#include <QImage>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace surface {

inline constexpr char kPngPackMagic[] = "Vestrum-Tax";
inline constexpr size_t kPngPackMagicSize = 11;

class TPngPack {
 public:
  // The largest pack file and the largest inflated payload that are read.
  static constexpr size_t kMaxFileSize = 256u * 1024 * 1024;
  static constexpr size_t kMaxPayloadSize = 512u * 1024 * 1024;
  // The most memory all pictures held may take once decoded (4 bytes a pixel), checked
  // against each picture's declared dimensions before it is decoded; a picture that would
  // go beyond it is a format error.
  static constexpr size_t kMaxDecodedSize = 128u * 1024 * 1024;

  // Names resolve against baseFolder, which is kept only when that folder exists.
  explicit TPngPack(const std::string& baseFolder);
  ~TPngPack();
  TPngPack(const TPngPack&) = delete;
  TPngPack& operator=(const TPngPack&) = delete;

  // Frees every picture and empties the list.
  void Clear();

  // Replaces the list's contents by the pictures of a pack file. A missing file raises
  // plinth::ETax "文件(%s)不存在！"; a wrong magic, a damaged block or a length that runs
  // past the file raises "文件(%s)格式错误!", the list keeping what it held. Once the
  // block is inflated the list is cleared; a damaged record then raises the same error,
  // the list holding the pictures read before it.
  void LoadFile(const std::string& fileName);
  // LoadFile on the file's bytes already in memory; fileName goes into the messages.
  void LoadBytes(std::string_view bytes, const std::string& fileName);
  // Clears the list and reads an inflated payload into it (see LoadFile for errors).
  void LoadPack(std::string_view payload, const std::string& sourceName);

  // The picture stored under the name (compared without regard to case; the first of
  // equal names wins), else the picture loaded from CombinePath(base folder, name) and
  // kept under the name. A name of blanks gives null. A name neither held nor on disk
  // raises plinth::EUI "文件(%s)不存在！", a file that is no PNG "文件(%s)格式错误!";
  // neither is kept. With reload, a held picture whose file exists is read again from
  // that file into the same object. The pack owns the picture; it stays valid until the
  // pack is cleared or freed.
  QImage* TakePNG(const std::string& relaFile, bool reload = false);
  // The size of the picture TakePNG gives for the name, without decoding a picture that is
  // not held yet: a held picture's own size, else the size its file declares in its first
  // bytes. Nothing is kept, so the picture is decoded by the TakePNG that first draws it. A
  // name of blanks gives an invalid size; a name neither held nor on disk, and a file that
  // declares no picture (or one beyond the caps), raise as TakePNG does.
  QSize PictureSize(const std::string& relaFile);

  const std::string& BaseFolder() const { return baseFolder_; }
  int Count() const { return static_cast<int>(pictures_.size()); }
  // The name of the picture at index (from 0), as stored.
  std::string Name(int index) const;
  const QImage& Picture(int index) const;

 private:
  struct Entry {
    std::string name;
    QString key;  // the name as QString, for comparison without case
    std::unique_ptr<QImage> image;
    // The bytes of the file the picture was last read from; none for a packed picture
    // not read from a file since.
    std::optional<std::string> fileBytes;
  };
  Entry* Find(const std::string& name);

  std::vector<Entry> pictures_;
  std::string baseFolder_;
  size_t decodedSize_ = 0;  // decoded bytes of the pictures held
};

// The process-wide pack: on the first call a TPngPack over GetPicturesPath() is made,
// registered and then loaded from GetPngPackFile(). When that load fails its error leaves
// the first call; later calls return the pack without its packed pictures.
TPngPack& PngPack();
// Frees the process-wide pack; the next PngPack() call makes and loads a new one.
void FreePngPack();
// Starts making and loading the process-wide pack on a thread of its own, so that its
// pictures are decoded while the program does other work. The first PngPack() call waits
// for it and takes it over, raising what loading it raised, exactly as if it had loaded the
// pack itself. Does nothing while a pack is held or being loaded.
void PreloadPngPack();
// Waits until a preload started before has finished; its pack stays for PngPack().
void FinishPngPackPreload();

// A preload for the life of the object: started when it is made, finished when it goes,
// so that the loading thread never outlives what it uses (the application object).
class TPngPackPreload {
 public:
  TPngPackPreload() { PreloadPngPack(); }
  ~TPngPackPreload() { FinishPngPackPreload(); }
  TPngPackPreload(const TPngPackPreload&) = delete;
  TPngPackPreload& operator=(const TPngPackPreload&) = delete;
};

}  // namespace surface
