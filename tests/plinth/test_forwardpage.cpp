// Signed-in addresses handed to a browser by a private page: where the pages lie, what they
// say, who may read them, and when they go.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "plinth/errors.h"
#include "plinth/forwardpage.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Points XDG_RUNTIME_DIR at a folder of the test's own for its lifetime.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    path_ = dir_.path().toStdString();
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (had_)
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }
  const std::string& Path() const { return path_; }

 private:
  QTemporaryDir dir_;
  std::string path_;
  std::string old_;
  bool had_ = false;
};

// Writes a page in a child process and reads back its name; the child then ends as asked.
std::string PageOfAChild(bool endsNormally) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string page = plinth::WriteForwardingPage("https://example.test/child");
    (void)!::write(fds[1], page.data(), page.size());
    ::close(fds[1]);
    if (endsNormally) std::exit(0);  // as a program that ends
    ::_exit(0);                      // as one that is killed: nothing of it runs any more
  }
  ::close(fds[1]);
  std::string page;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) page.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return page;
}

}  // namespace

TEST(ForwardingPage, ForwardsToTheAddressFromAPrivatePage) {
  RuntimeFolder runtime;
  EXPECT_EQ(plinth::ForwardingPageFolder(), runtime.Path() + "/corvane-pages/");
  const std::string addresses[] = {
      "https://sso.example.test/login?userName=alice&token=0123456789abcdef&relayState=http%3A%2F%2Fx",
      "http://x.test/\"><script>alert(1)</script>'&amp;",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    const std::string page = plinth::WriteForwardingPage(address);
    EXPECT_TRUE(page.starts_with(plinth::ForwardingPageFolder())) << page;
    EXPECT_EQ(page.find("token"), std::string::npos);
    EXPECT_EQ(testsupport::ForwardedAddress(page), address);
    // Nothing of the address reaches the page's markup unescaped.
    EXPECT_EQ(testsupport::ReadFile(page).find("<script>"), std::string::npos);
  }
  // Every page is a file of its own.
  EXPECT_NE(plinth::WriteForwardingPage(addresses[0]), plinth::WriteForwardingPage(addresses[0]));
}

TEST(ForwardingPage, PagesGoWithTheProgramThatWroteThem) {
  RuntimeFolder runtime;
  // A program that ends removes its page.
  const std::string ended = PageOfAChild(true);
  ASSERT_FALSE(ended.empty());
  EXPECT_FALSE(fs::exists(ended)) << ended;
  // A killed one leaves it, until the next page is written by anyone.
  const std::string killed = PageOfAChild(false);
  ASSERT_TRUE(fs::exists(killed)) << killed;
  const std::string mine = plinth::WriteForwardingPage("https://example.test/");
  EXPECT_FALSE(fs::exists(killed)) << killed;
  // The pages of a program still running stay.
  EXPECT_TRUE(fs::exists(mine));
  const std::string other = PageOfAChild(false);
  const std::string renamed = plinth::ForwardingPageFolder() + "page-" + std::to_string(::getppid()) + "-x.html";
  fs::rename(other, renamed);  // as if written by our parent, which runs
  plinth::WriteForwardingPage("https://example.test/");
  EXPECT_TRUE(fs::exists(renamed));
  EXPECT_TRUE(fs::exists(mine));
}

TEST(ForwardingPage, AFolderThatIsNotPrivateIsRefused) {
  RuntimeFolder runtime;
  const std::string folder = runtime.Path() + "/corvane-pages";
  const std::string elsewhere = runtime.Path() + "/elsewhere";
  fs::create_directory(elsewhere);
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"open to others",
       [&] {
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0755);
       }},
      {"a link", [&] { fs::create_directory_symlink(elsewhere, folder); }},
      {"a file", [&] { testsupport::WriteFile(folder, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    c.make();
    try {
      plinth::WriteForwardingPage("https://example.test/");
      ADD_FAILURE() << "a page was written";
    } catch (const plinth::ETax& e) {
      EXPECT_EQ(e.Message(), "临时网页的文件夹(" + folder + ")不是当前用户私有的，不能使用");
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
  // Without a runtime folder of this user's, the pages go to a folder of the user's own in /tmp.
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(plinth::ForwardingPageFolder(), "/tmp/corvane-pages-" + std::to_string(::geteuid()) + "/");
}
