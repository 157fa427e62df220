// The owned descriptor and its write-all and read-all: short writes through a pipe, the
// errors the system gives, the read limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "plinth/fd.h"

namespace {

TEST(Fd, ClosesWhatItOwnsOnce) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int reader = fds[0];
  {
    plinth::TFd owned(fds[1]);
    plinth::TFd moved(std::move(owned));
    EXPECT_FALSE(owned);
    EXPECT_TRUE(moved);
  }
  // The writing end is closed: the reader sees the end at once.
  std::string got;
  EXPECT_EQ(plinth::ReadAll(reader, got), 0);
  EXPECT_EQ(got, "");
  plinth::TFd released(reader);
  EXPECT_EQ(released.Release(), reader);
  EXPECT_FALSE(released);
  EXPECT_EQ(::fcntl(reader, F_GETFD), FD_CLOEXEC) << "a released descriptor stays open";
  ::close(reader);
  EXPECT_FALSE(plinth::TFd(-ENOENT)) << "a negative value is an error, never closed";
}

TEST(Fd, WriteAllAndReadAllCarryEveryByteThroughShortTransfers) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  plinth::TFd in(fds[0]), out(fds[1]);
  ::fcntl(out.fd, F_SETPIPE_SZ, 4096);  // each write takes a few kilobytes at most
  std::string sent(1 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  int written = -1;
  std::thread writer([&] {
    written = plinth::WriteAll(out.fd, sent.data(), sent.size());
    ::close(out.Release());
  });
  std::string got = "kept:";
  const int read = plinth::ReadAll(in.fd, got);
  writer.join();
  EXPECT_EQ(written, 0);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(got, "kept:" + sent) << "appended after what was there";
}

TEST(Fd, FailuresSayTheirCause) {
  const plinth::TFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_EQ(plinth::WriteAll(full.fd, "x", 1), ENOSPC);
  EXPECT_EQ(plinth::WriteAll(-1, "x", 1), EBADF);
  std::string got;
  EXPECT_EQ(plinth::ReadAll(-1, got), EBADF);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  plinth::TFd in(fds[0]);
  {
    const plinth::TFd out(fds[1]);
    ASSERT_EQ(plinth::WriteAll(out.fd, "0123456789", 10), 0);
  }
  EXPECT_EQ(plinth::ReadAll(in.fd, got, 9), EFBIG);
  EXPECT_EQ(got, "0123456789") << "what came is kept";
}

}  // namespace
