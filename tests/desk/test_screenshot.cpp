// The real Corvane from a copy of the built application folder, on a virtual X server:
// after its start-up scripts a screenshot of the screen must show the skinned desk with
// its bench, not a blank or black window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "surface/pngpack.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

void CopyApp(const fs::path& from, const fs::path& to) {
  for (const auto& e : fs::directory_iterator(from)) {
    const std::string name = e.path().filename().string();
    if (name == "LKLOG" || name == "Log" || name == "CMakeFiles" || name == "Download") continue;
    fs::copy(e.path(), to / name, fs::copy_options::recursive);
  }
}

// Reads the window dump that xwd writes (ZPixmap, 24 or 32 bits a pixel, header in network
// byte order, pixels in the dump's own byte order).
QImage ReadXwd(const QByteArray& dump) {
  auto card = [&](int index) -> uint32_t {
    const auto* p = reinterpret_cast<const unsigned char*>(dump.constData()) + 4 * index;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  };
  if (dump.size() < 100) throw std::runtime_error("the dump is too short");
  const uint32_t headerSize = card(0), format = card(2), width = card(4), height = card(5);
  const uint32_t byteOrder = card(7), bitsPerPixel = card(11), bytesPerLine = card(12);
  const uint32_t masks[3] = {card(14), card(15), card(16)};
  const uint32_t colours = card(19);
  if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32))
    throw std::runtime_error("unexpected dump format " + std::to_string(format) + "/" + std::to_string(bitsPerPixel));
  const qsizetype offset = qsizetype(headerSize) + qsizetype(colours) * 12;
  if (dump.size() < offset + qsizetype(bytesPerLine) * height) throw std::runtime_error("the dump is cut short");
  const auto* pixels = reinterpret_cast<const unsigned char*>(dump.constData()) + offset;
  const int bytes = int(bitsPerPixel / 8);
  auto channel = [](uint32_t value, uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return int((value >> shift) & 0xFF);
  };
  QImage image(int(width), int(height), QImage::Format_RGB32);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = pixels + qsizetype(y) * bytesPerLine + qsizetype(x) * bytes;
      uint32_t v = 0;
      for (int i = 0; i < bytes; ++i) v |= uint32_t(p[byteOrder == 0 ? i : bytes - 1 - i]) << (8 * i);
      image.setPixel(int(x), int(y), qRgb(channel(v, masks[0]), channel(v, masks[1]), channel(v, masks[2])));
    }
  }
  return image;
}

bool Near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string Describe(QColor c) {
  return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
}

class Process {
 public:
  ~Process() {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
  QProcess p;
};

TEST(Screenshot, TheSampleDeskOnAVirtualScreen) {
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  const QString xwd = QStandardPaths::findExecutable("xwd");
  ASSERT_FALSE(xwd.isEmpty()) << "xwd is missing (Debian package x11-apps)";

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path root(dir.path().toStdString());
  const fs::path app = root / "app";
  const fs::path runtime = root / "run";
  fs::create_directories(app);
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  CopyApp(testsupport::BuiltAppDir(), app);

  // The X server picks a free display and names it on its standard output once it is ready.
  Process server;
  server.p.start(xvfb, {"-displayfd", "1", "-screen", "0", QString("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight),
                        "-nolisten", "tcp", "-br", "-noreset"});
  ASSERT_TRUE(server.p.waitForStarted(10000));
  QByteArray number;
  QElapsedTimer clock;
  clock.start();
  while (!number.contains('\n') && clock.elapsed() < 30000 && server.p.state() == QProcess::Running) {
    server.p.waitForReadyRead(200);
    number += server.p.readAllStandardOutput();
  }
  ASSERT_TRUE(number.contains('\n')) << "the X server did not start: " << server.p.readAllStandardError().toStdString();
  const QString display = ":" + QString::fromLatin1(number.trimmed());

  Process corvane;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  // No session bus here: without an address libdbus would fork a bus launcher from the
  // threaded desk, which can hang the child in the sanitizer build's allocator.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QString::fromStdString((root / "no-session-bus").string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));  // its own single-instance lock
  env.insert("QT_LOGGING_RULES", "corvane.trace.debug=true");
  env.insert("CORVANE_MODAL_LOG", QString::fromStdString((root / "modal.log").string()));
  corvane.p.setProcessEnvironment(env);
  corvane.p.setProcessChannelMode(QProcess::MergedChannels);
  corvane.p.setWorkingDirectory(QString::fromStdString(app.string()));
  corvane.p.start(QString::fromStdString((app / "Corvane").string()), {});
  ASSERT_TRUE(corvane.p.waitForStarted(10000));

  // The last start-up script says when it has run.
  QByteArray output;
  clock.restart();
  while (!output.contains("Upgrade.lua: start-up list ran") && clock.elapsed() < 60000 &&
         corvane.p.state() == QProcess::Running) {
    corvane.p.waitForReadyRead(200);
    output += corvane.p.readAll();
  }
  ASSERT_TRUE(output.contains("Pages.lua: bench page active")) << output.toStdString();
  ASSERT_TRUE(output.contains("Upgrade.lua: start-up list ran")) << output.toStdString();

  // The colours the desk draws with, from its own pictures.
  surface::TPngPack pack((app / "Pictures").string() + "/");
  pack.LoadFile((app / "Config/pngs.sys").string());
  const QImage border = *pack.TakePNG("border_dot.png");
  const QImage top = *pack.TakePNG("top_c.png");
  const QImage bottom = *pack.TakePNG("bottom_c.png");
  const QImage benchBackground = *pack.TakePNG("bench_bg.png");
  const int b = border.width();

  // The window is centred on the screen at the minimum size.
  const QRect desk((kScreenWidth - 800) / 2, (kScreenHeight - 600) / 2, 800, 600);
  QImage shot;
  std::string failure = "no screenshot";
  clock.restart();
  // Painting may trail the scripts a little: look again until the probes hold.
  while (clock.elapsed() < 20000) {
    QProcess grab;
    grab.setProcessEnvironment(env);
    grab.start(xwd, {"-root", "-silent", "-display", display});
    ASSERT_TRUE(grab.waitForFinished(20000));
    ASSERT_EQ(grab.exitCode(), 0) << grab.readAllStandardError().toStdString();
    shot = ReadXwd(grab.readAllStandardOutput());
    ASSERT_EQ(shot.size(), QSize(kScreenWidth, kScreenHeight));

    auto at = [&](int x, int y) { return shot.pixelColor(desk.x() + x, desk.y() + y); };
    struct Probe {
      const char* what;
      QColor seen;
      QColor expected;
      int tolerance;
    };
    const Probe probes[] = {
        {"outside the window", shot.pixelColor(20, 20), Qt::black, 0},
        {"the border, top left", at(0, 0), border.pixelColor(0, 0), 8},
        {"the border, bottom right", at(799, 599), border.pixelColor(b - 1, b - 1), 8},
        {"the title band", at(500, b + 4), top.pixelColor(top.width() / 2, 4), 12},
        {"the status band", at(400, 600 - b - 3), bottom.pixelColor(bottom.width() / 2, bottom.height() - 3), 12},
        // The bench lies in the page below the strip: from (4, 43), 792 by 528.
        {"the bench", at(700, 450),
         benchBackground.pixelColor(benchBackground.width() * 696 / 792, benchBackground.height() * 407 / 528), 16},
    };
    failure.clear();
    for (const Probe& p : probes)
      if (!Near(p.seen, p.expected, p.tolerance))
        failure += std::string(p.what) + ": " + Describe(p.seen) + " instead of " + Describe(p.expected) + "\n";
    // The calculator icon on the bench: a blue picture over the light background.
    const QColor icon = at(4 + 40 + 13, 43 + 60 + 40);
    if (!(icon.blue() > icon.red() + 40)) failure += "the calculator icon: " + Describe(icon) + "\n";
    // Not one flat colour: pictures, texts and the page strip give many.
    std::set<QRgb> colours;
    for (int y = 0; y < 600; y += 3)
      for (int x = 0; x < 800; x += 3) colours.insert(at(x, y).rgb());
    if (colours.size() < 50) failure += "only " + std::to_string(colours.size()) + " colours in the window\n";
    if (failure.empty()) break;
    QThread::msleep(300);
  }
  const std::string saved = testsupport::BuildDir() + "desk_screenshot.png";
  if (!failure.empty()) shot.save(QString::fromStdString(saved));
  EXPECT_EQ(failure, "") << "the screenshot is in " << saved;
  EXPECT_EQ(corvane.p.state(), QProcess::Running) << "the desk still runs";
}

}  // namespace
