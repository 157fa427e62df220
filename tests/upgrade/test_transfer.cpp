// The plain fetch of a file (net::DownloadUrlToFile) held to its limits against hostile
// servers on loopback: one that trickles, one that never ends, one that answers far more than
// the kind of file it stands for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/fetch.h"
#include "testserver.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using upgradetest::TBehaviour;

namespace {

// Nothing but the target may be left in the folder.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = app.Path() + "got/";
    fs::create_directories(folder);
  }
  testsupport::AppFolder app;
  upgradetest::TTestServer server;
  std::string folder;
};

TEST_F(Transfer, AnswerLongerThanItsKindFailsWithoutAFile) {
  // An upgrade description is a few lines; a server answering 30 MB of blank lines is refused
  // by the default limits, whether it declares the length or sends it in chunks.
  const std::string blank(30 * 1000 * 1000, '\n');
  server.SetFile("upgrade.zip", blank);
  server.SetFile("chunked.zip", blank);
  server.SetBehaviour("chunked.zip", TBehaviour{.chunked = true});
  for (const char* path : {"upgrade.zip", "chunked.zip"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(net::DownloadUrlToFile(server.Url(path), folder + "upgrade.zip").ok);
    EXPECT_TRUE(Leftovers(folder).empty()) << "neither the target nor a temporary file";
    // What the server handed to its socket also counts what loopback's buffers took in
    // after the cap (several megabytes under load): well short of the whole answer.
    EXPECT_LT(server.BytesSent(path), 20 * 1000 * 1000) << "the transfer stopped at the cap";
  }
  // A description of a usual size still arrives, and a larger cap lets a larger file through.
  server.SetFile("small.zip", "[upgrade]\r\nver=1.1\r\n" + std::string(100 * 1000, ';'));
  EXPECT_TRUE(net::DownloadUrlToFile(server.Url("small.zip"), folder + "small.zip").ok);
  server.SetFile("big.bin", upgradetest::Pattern(6 * 1000 * 1000));
  EXPECT_FALSE(net::DownloadUrlToFile(server.Url("big.bin"), folder + "big.bin").ok);
  EXPECT_TRUE(net::DownloadUrlToFile(server.Url("big.bin"), folder + "big.bin", {.maxBytes = 8 * 1000 * 1000}).ok);
  EXPECT_EQ(testsupport::ReadFile(folder + "big.bin"), upgradetest::Pattern(6 * 1000 * 1000));
}

TEST_F(Transfer, TricklingOrEndlessServerEndsTheTransfer) {
  struct Case {
    const char* name;
    size_t bytesPerSecond;
    net::TFetchOptions limits;
  };
  // The windows are shortened here; the defaults are half a minute and two minutes.
  const std::vector<Case> cases = {
      {"one byte a second", 1, {.lowSpeedBytes = 16, .lowSpeedSeconds = 1, .totalSeconds = 60}},
      {"fast enough but endless", 2000, {.lowSpeedBytes = 16, .lowSpeedSeconds = 1, .totalSeconds = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetFile("slow.txt", std::string(1000 * 1000, 'a'));
    server.SetBehaviour("slow.txt", TBehaviour{.bytesPerSecond = c.bytesPerSecond});
    EXPECT_FALSE(net::DownloadUrlToFile(server.Url("slow.txt"), folder + "slow.txt", c.limits).ok);
    EXPECT_TRUE(Leftovers(folder).empty());
  }
}

}  // namespace
