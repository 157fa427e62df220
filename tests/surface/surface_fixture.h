// Pictures, packs and surfaces made in the tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/eventguard.h"
#include "pngpack_writer.h"
#include "surface/pngpack.h"
#include "surface/uicontainer.h"
#include "testsupport.h"

namespace surfacetest {

// The PNG file of a picture.
inline std::string PngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A PNG file of one colour.
inline std::string Png(QColor color, int w = 4, int h = 4) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(color);
  return PngOf(image);
}

// The frame colours the surface tests probe for.
inline const QColor kBorder(10, 20, 200);
inline const QColor kTitle(20, 180, 30);
inline const QColor kStatus(230, 200, 10);
inline const QColor kBack(120, 120, 120);
constexpr int kBorderWidth = 3;
constexpr int kTitleHeight = 20;
constexpr int kStatusHeight = 16;

inline std::vector<pngpack::TPackPicture> FramePictures() {
  return {{"border_dot.png", Png(kBorder, kBorderWidth, kBorderWidth)},
          {"top_c.png", Png(kTitle, 4, kTitleHeight)},
          {"bottom_c.png", Png(kStatus, 4, kStatusHeight)},
          {"bg.png", Png(kBack, 8, 8)}};
}

inline QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// Sends a mouse event to the widget as the window system would.
inline void Mouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                                       ? Qt::MouseButtons(Qt::NoButton)
                                       : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(pos), w.mapToGlobal(QPointF(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                buttons, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
}

// Records what reaches the event handlers' exception handler.
class CaughtExceptions {
 public:
  CaughtExceptions() {
    previous_ = common::SetEventExceptionHandler([this] {
      try {
        throw;
      } catch (const std::exception& e) {
        messages.push_back(e.what());
      }
    });
  }
  ~CaughtExceptions() { common::SetEventExceptionHandler(previous_); }
  std::vector<std::string> messages;

 private:
  common::TEventExceptionHandler previous_;
};

// A fresh program folder with a picture pack, and the process-wide pack reset around it.
class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    surface::FreePngPack();
    WritePack(FramePictures());
    std::filesystem::create_directories(app.Path() + "Pictures");
  }
  void TearDown() override { surface::FreePngPack(); }

  void WritePack(const std::vector<pngpack::TPackPicture>& pictures) {
    app.Write("Config/pngs.sys", pngpack::BuildPackFile(pictures));
  }
  // Adds pictures to the frame pictures in the pack; the process-wide pack reloads.
  void WritePackWith(const std::vector<pngpack::TPackPicture>& more) {
    auto all = FramePictures();
    all.insert(all.end(), more.begin(), more.end());
    WritePack(all);
    surface::FreePngPack();
  }
  // A surface of the given size, shown, laid out and rendered.
  std::unique_ptr<surface::TUIContainer> MakeSurface(int w = 400, int h = 300) {
    auto s = std::make_unique<surface::TUIContainer>();
    s->resize(w, h);
    s->show();
    s->Rebuild();
    return s;
  }

  testsupport::AppFolder app;
};

}  // namespace surfacetest
