#include "surface/pngpack.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include "common/consts.h"
#include "common/inflate.h"
#include "common/route.h"
#include "common/startup.h"
#include "common/textcodec.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "surface/picture.h"

namespace surface {

namespace {

constexpr const char* kLoadFileLocation = "TPngPack.LoadFile(AFile: string)";
constexpr const char* kTakePngLocation = "TPngPack.TakePNG(ARelaFile: string; bReload: Boolean = False): TPNGObject";

[[noreturn]] void FormatError(const std::string& name, const std::string& location) {
  throw plinth::ETax(common::SFileFormatError, {name}, location);
}

// Reads bytes in order, refusing any read past the end.
class TReader {
 public:
  TReader(std::string_view bytes, const std::string& name, const std::string& location)
      : bytes_(bytes), name_(name), location_(location) {}

  int32_t ReadInt32() {
    std::string_view b = Take(4);
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(b[0])) |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[2])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[3])) << 24;
    int32_t result;
    std::memcpy(&result, &v, sizeof result);
    return result;
  }
  // A length as stored: not negative and not past the end of the bytes.
  size_t ReadLength() {
    const int32_t n = ReadInt32();
    if (n < 0 || static_cast<size_t>(n) > Remaining()) FormatError(name_, location_);
    return static_cast<size_t>(n);
  }
  std::string_view Take(size_t n) {
    if (n > Remaining()) FormatError(name_, location_);
    std::string_view part = bytes_.substr(pos_, n);
    pos_ += n;
    return part;
  }
  size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
  const std::string& name_;
  const std::string& location_;
};

// Delphi's Trim: blanks and control characters (every byte up to the space).
bool IsBlankName(const std::string& name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// Decoded bytes of a picture of that size.
size_t DecodedSize(const QImage& image) {
  return static_cast<size_t>(image.width()) * static_cast<size_t>(image.height()) * 4;
}

// Decodes into the format the painter draws from directly: premultiplied when the picture
// has an alpha channel, else 32-bit RGB. Any other format would be converted again at
// every draw that scales the picture, on the painter's helper threads. A picture whose
// declared dimensions would take more than budget bytes is not decoded.
bool DecodePng(std::string_view bytes, QImage& image, size_t budget, bool builtInOnly = true) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer, "PNG");
  if (builtInOnly) UseBuiltInFormat(reader);
  const QSize declared = reader.size();
  // Not a PNG after all: Qt's image plug-ins may know it.
  if (builtInOnly && !declared.isValid()) return DecodePng(bytes, image, budget, false);
  if (!declared.isValid() || declared.isEmpty()) return false;
  const size_t decoded = static_cast<size_t>(declared.width()) * static_cast<size_t>(declared.height()) * 4;
  if (decoded > budget) return false;
  QImage read;
  if (!reader.read(&read) || read.size() != declared) return false;
  image = std::move(read);
  const QImage::Format drawable = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  if (image.format() != drawable) image.convertTo(drawable);
  return true;
}

bool ReadWholeFile(const std::string& path, size_t maxSize, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<unsigned long long>(size) > maxSize) return false;
  in.seekg(0, std::ios::beg);
  bytes.resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(bytes.data(), size)) return false;
  return true;
}

bool ReadPngFile(const std::string& path, std::string& bytes) {
  return ReadWholeFile(plinth::NativePath(path), TPngPack::kMaxFileSize, bytes);
}

// The size a picture file declares, read from its first bytes as DecodePng reads it; an
// invalid size for a file that declares none or is larger than any file the pack reads.
QSize DeclaredSize(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t fileSize = std::filesystem::file_size(plinth::NativePath(path), ec);
  if (ec || fileSize > TPngPack::kMaxFileSize) return {};
  const QString file = QString::fromStdString(plinth::NativePath(path));
  QImageReader reader(file, "PNG");
  UseBuiltInFormat(reader);
  if (const QSize size = reader.size(); size.isValid()) return size;
  // Not a PNG after all: Qt's image plug-ins may know it.
  return QImageReader(file, "PNG").size();
}

}  // namespace

TPngPack::TPngPack(const std::string& baseFolder) {
  if (!baseFolder.empty() && plinth::DirExists(baseFolder)) baseFolder_ = baseFolder;
}

TPngPack::~TPngPack() { Clear(); }

void TPngPack::Clear() {
  pictures_.clear();
  decodedSize_ = 0;
}

void TPngPack::LoadFile(const std::string& fileName) {
  if (!plinth::FileExists(fileName)) throw plinth::ETax(common::SFileNotExists, {fileName}, kLoadFileLocation);
  std::string bytes;
  if (!ReadWholeFile(plinth::NativePath(fileName), kMaxFileSize, bytes)) FormatError(fileName, kLoadFileLocation);
  LoadBytes(bytes, fileName);
  common::StartupMark("pack read");
}

void TPngPack::LoadBytes(std::string_view bytes, const std::string& fileName) {
  const std::string location = kLoadFileLocation;
  if (bytes.size() > kMaxFileSize) FormatError(fileName, location);
  TReader reader(bytes, fileName, location);
  if (reader.Take(kPngPackMagicSize) != std::string_view(kPngPackMagic, kPngPackMagicSize))
    FormatError(fileName, location);
  const size_t blockSize = reader.ReadLength();
  const std::string payload =
      common::InflateBlock(reader.Take(blockSize), kMaxPayloadSize, common::TInflateEnd::Prefix, fileName, location);
  LoadPack(payload, fileName);
}

void TPngPack::LoadPack(std::string_view payload, const std::string& sourceName) {
  const std::string location = kLoadFileLocation;
  Clear();
  TReader reader(payload, sourceName, location);
  const int32_t count = reader.ReadInt32();
  for (int32_t i = 0; i < count; ++i) {
    const std::string_view name = reader.Take(reader.ReadLength());
    const std::string_view png = reader.Take(reader.ReadLength());
    auto image = std::make_unique<QImage>();
    if (!DecodePng(png, *image, kMaxDecodedSize - decodedSize_)) FormatError(sourceName, location);
    decodedSize_ += DecodedSize(*image);
    Entry entry;
    entry.name = common::FromGbk(name);
    entry.key = QString::fromStdString(entry.name);
    entry.image = std::move(image);
    pictures_.push_back(std::move(entry));
  }
}

TPngPack::Entry* TPngPack::Find(const std::string& name) {
  const QString key = QString::fromStdString(name);
  for (Entry& e : pictures_)
    if (e.key.compare(key, Qt::CaseInsensitive) == 0) return &e;
  return nullptr;
}

QImage* TPngPack::TakePNG(const std::string& relaFile, bool reload) {
  if (IsBlankName(relaFile)) return nullptr;
  const std::string full = common::CombinePath(baseFolder_, relaFile);
  if (Entry* found = Find(relaFile)) {
    if (reload && plinth::FileExists(full)) {
      // A file that still holds the bytes the picture was decoded from gives the same
      // picture: the surfaces reload their background at every repaint of the frame.
      std::string bytes;
      QImage fresh;
      if (!ReadPngFile(full, bytes))
        throw plinth::EUI(common::SFileFormatError, {plinth::NativePath(full)}, kTakePngLocation);
      if (found->fileBytes && *found->fileBytes == bytes) return found->image.get();
      const size_t held = DecodedSize(*found->image);
      if (!DecodePng(bytes, fresh, kMaxDecodedSize - decodedSize_ + held))
        throw plinth::EUI(common::SFileFormatError, {plinth::NativePath(full)}, kTakePngLocation);
      decodedSize_ = decodedSize_ - held + DecodedSize(fresh);
      *found->image = std::move(fresh);
      found->fileBytes = std::move(bytes);
    }
    return found->image.get();
  }
  if (!plinth::FileExists(full))
    throw plinth::EUI(common::SFileNotExists, {plinth::NativePath(full)}, kTakePngLocation);
  auto image = std::make_unique<QImage>();
  std::string bytes;
  if (!ReadPngFile(full, bytes) || !DecodePng(bytes, *image, kMaxDecodedSize - decodedSize_))
    throw plinth::EUI(common::SFileFormatError, {plinth::NativePath(full)}, kTakePngLocation);
  decodedSize_ += DecodedSize(*image);
  Entry entry;
  entry.name = relaFile;
  entry.key = QString::fromStdString(relaFile);
  entry.image = std::move(image);
  entry.fileBytes = std::move(bytes);
  pictures_.push_back(std::move(entry));
  return pictures_.back().image.get();
}

QSize TPngPack::PictureSize(const std::string& relaFile) {
  if (IsBlankName(relaFile)) return {};
  if (const Entry* found = Find(relaFile)) return found->image->size();
  const std::string full = common::CombinePath(baseFolder_, relaFile);
  if (!plinth::FileExists(full))
    throw plinth::EUI(common::SFileNotExists, {plinth::NativePath(full)}, kTakePngLocation);
  const QSize size = DeclaredSize(full);
  if (!size.isValid() || size.isEmpty() ||
      static_cast<size_t>(size.width()) * static_cast<size_t>(size.height()) * 4 > kMaxDecodedSize - decodedSize_)
    throw plinth::EUI(common::SFileFormatError, {plinth::NativePath(full)}, kTakePngLocation);
  return size;
}

std::string TPngPack::Name(int index) const { return pictures_.at(static_cast<size_t>(index)).name; }

const QImage& TPngPack::Picture(int index) const { return *pictures_.at(static_cast<size_t>(index)).image; }

namespace {

// The process-wide pack as loaded, and what loading it raised: the pack is kept even then,
// to serve loose pictures.
struct TLoaded {
  std::unique_ptr<TPngPack> pack;
  std::exception_ptr error;
};

TLoaded LoadProcessPack() {
  TLoaded loaded{std::make_unique<TPngPack>(common::GetPicturesPath()), nullptr};
  try {
    loaded.pack->LoadFile(common::GetPngPackFile());
  } catch (...) {
    loaded.error = std::current_exception();
  }
  return loaded;
}

std::unique_ptr<TPngPack> g_pngPack;
// The start-up preload: a plain thread owned here, not a job, since nothing is reported back
// and the first PngPack() call waits for it. Its result is read only after it is joined.
std::optional<TLoaded> g_preloaded;
std::jthread g_preload;  // joined at the latest when the process ends

// A preload runs, or its pack waits to be taken.
bool PreloadPending() { return g_preload.joinable() || g_preloaded.has_value(); }

void JoinPreload() {
  if (g_preload.joinable()) g_preload.join();
}

}  // namespace

TPngPack& PngPack() {
  if (!g_pngPack) {
    TLoaded loaded;
    if (PreloadPending()) {
      JoinPreload();
      loaded = std::move(*g_preloaded);
      g_preloaded.reset();
    } else {
      loaded = LoadProcessPack();
    }
    g_pngPack = std::move(loaded.pack);
    if (loaded.error) std::rethrow_exception(loaded.error);
  }
  return *g_pngPack;
}

void FreePngPack() {
  JoinPreload();
  g_preloaded.reset();
  g_pngPack.reset();
}

void PreloadPngPack() {
  if (g_pngPack || PreloadPending()) return;
  g_preload = std::jthread([] { g_preloaded = LoadProcessPack(); });
}

void FinishPngPackPreload() { JoinPreload(); }

}  // namespace surface
