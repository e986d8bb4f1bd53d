// The base file helpers against real files, pipes, sockets and FIFOs.
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/fd.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

std::size_t entries_in(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

std::atomic<int> alarms{0};
void count_alarm(int) {
  alarms.fetch_add(1, std::memory_order_relaxed);
}

// A timer signal without SA_RESTART, so blocked writes come back with EINTR
// or cut short, while a slow reader keeps the pipe full.
TEST(BaseWriteAll, GoesOnAfterShortWritesAndInterruptions) {
  struct sigaction action {
  }, old{};
  action.sa_handler = count_alarm;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &action, &old), 0);
  itimerval every{{0, 200}, {0, 200}}, off{};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  base::Fd in(ends[0]), out(ends[1]);
  std::string data(8 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4093);
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (got.size() % (1 << 20) < sizeof buf)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto written = base::write_all(out.get(), data);
  out.reset();
  reader.join();
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);

  EXPECT_TRUE(written.ok()) << written.error();
  EXPECT_GT(alarms.load(), 0);
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes arrived";
}

TEST(BaseWriteAll, FailuresComeBackAsText) {
  // A socket whose peer has gone: a failure, not SIGPIPE.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  base::Fd mine(pair[0]);
  ::close(pair[1]);
  const auto sent = base::write_all(mine.get(), "hello", base::Channel::socket);
  EXPECT_EQ(sent.error(), "Broken pipe");

  // A full pipe that must not block.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  base::Fd in(ends[0]), out(ends[1]);
  const auto written = base::write_all(out.get(), std::string(1 << 20, 'x'));
  EXPECT_EQ(written.error(), "Resource temporarily unavailable");
}

TEST(BaseReadFile, LimitAndKindsOfFile) {
  TempDir dir;
  struct Case {
    std::size_t size, limit, read;
  };
  const Case cases[] = {
      {0, 10, 0},
      {9, 10, 9},
      {10, 10, 10},  // reached exactly
      {11, 10, 10},
      {200'000, 10, 10},
      {200'000, 200'001, 200'000},
      {200'000, 0, 0},
      {70'000, 65'536, 65'536},
  };
  for (const Case& c : cases) {
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    write_file(dir.path / "f", bytes);
    const auto read = base::read_file((dir.path / "f").string(), c.limit);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(*read == bytes.substr(0, c.read)) << c.size << " bytes, limit " << c.limit;
  }
  EXPECT_EQ(base::read_file((dir.path / "f").string()).value().size(), 70'000u);

  EXPECT_EQ(base::read_file((dir.path / "missing").string()).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(base::read_file(dir.str()).error(), "Is a directory (os error 21)");
  // A FIFO without a writer would block an ordinary open or read for good.
  const auto fifo = (dir.path / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(base::read_file(fifo).error(), "Invalid argument (os error 22)");
  EXPECT_FALSE(base::read_file("/dev/zero", 10).ok());
}

TEST(BaseReplaceFile, ModeStatusAndCleanUp) {
  TempDir dir;
  const auto path = (dir.path / "file").string();

  // A new file gets the mode any new file gets.
  const mode_t mask = ::umask(022);
  auto made = base::replace_file(path, "one");
  ::umask(mask);
  ASSERT_TRUE(made.ok()) << made.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(testing_support::read_file(path), "one");

  // Over an existing file with the mode given; the status is the new file's.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  auto replaced = base::replace_file(path, "two!", 0640);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(testing_support::read_file(path), "two!");
  EXPECT_EQ(replaced->st_ino, st.st_ino);
  EXPECT_EQ(replaced->st_size, 4);
  EXPECT_EQ(replaced->st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  EXPECT_NE(made->st_ino, st.st_ino);
  EXPECT_EQ(entries_in(dir.path), 1u);

  // A folder that is not there, and a full folder in the file's place: a
  // failure, and no temporary file left behind.
  EXPECT_EQ(base::replace_file((dir.path / "none" / "file").string(), "x").error(),
            "No such file or directory (os error 2)");
  write_file(dir.path / "full" / "inside", "kept");
  EXPECT_FALSE(base::replace_file((dir.path / "full").string(), "x").ok());
  EXPECT_EQ(testing_support::read_file(dir.path / "full" / "inside"), "kept");
  EXPECT_EQ(entries_in(dir.path), 2u);
}

}  // namespace
