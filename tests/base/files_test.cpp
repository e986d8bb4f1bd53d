// The base file helpers against real files, pipes, sockets and FIFOs.
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "support/temp_dir.h"

// Bytes that operator new has handed out and not taken back, and the most of
// them at once since a test last reset it: what a reader held at its peak.
namespace {
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const std::size_t now = live_bytes += ::malloc_usable_size(p);
  for (std::size_t peak = peak_bytes; now > peak && !peak_bytes.compare_exchange_weak(peak, now);) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  live_bytes -= ::malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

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
  EXPECT_EQ(sent.error(), "Broken pipe (os error 32)");

  // A full pipe that must not block.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  base::Fd in(ends[0]), out(ends[1]);
  const auto written = base::write_all(out.get(), std::string(1 << 20, 'x'));
  EXPECT_EQ(written.error(), "Resource temporarily unavailable (os error 11)");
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

  EXPECT_EQ(base::read_file((dir.path / "missing").string(), 10).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(base::read_file(dir.str(), 10).error(), "Is a directory (os error 21)");
  // A FIFO without a writer would block an ordinary open or read for good.
  const auto fifo = (dir.path / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(base::read_file(fifo, 10).error(), "Invalid argument (os error 22)");
  EXPECT_FALSE(base::read_file("/dev/zero", 10).ok());
}

// A file over its bound fails, whether its size says so at once or only its
// bytes tell (a file that grew, or one of /proc, whose size reads 0).
TEST(BaseReadWholeFile, FailsOverItsBound) {
  TempDir dir;
  const std::string too_large = "File too large (os error 27)";
  struct Case {
    std::uint64_t size, bound;
    bool read;
  };
  const Case cases[] = {
      {0, 0, true},    {1, 0, false},           {10, 10, true},
      {11, 10, false}, {70'000, 65'536, false}, {testing_support::kHugeFileBytes, 16 << 20, false},
  };
  for (const Case& c : cases) {
    const auto path = dir.path / "f";
    if (c.size > (1 << 20)) {
      testing_support::write_sparse_file(path, c.size);
    } else {
      write_file(path, std::string(c.size, 'x'));
    }
    const auto read = base::read_whole_file(path.string(), c.bound);
    EXPECT_EQ(read ? std::to_string(read->size()) + " bytes" : read.error(),
              c.read ? std::to_string(c.size) + " bytes" : too_large)
        << c.size << " bytes, bound " << c.bound;
  }
  const auto args = base::read_whole_file("/proc/self/cmdline", 1 << 20);
  ASSERT_TRUE(args.ok()) << args.error();
  ASSERT_GT(args->size(), 1u);
  EXPECT_EQ(base::read_whole_file("/proc/self/cmdline", args->size() - 1).error(), too_large);
  EXPECT_EQ(base::read_whole_file((dir.path / "missing").string(), 10).error(),
            "No such file or directory (os error 2)");
}

// A file whose size reads 0 but holds more (as a /proc file does) is read
// whole, again from its start each time it turns out longer; at no moment are
// more than bound + 1 bytes held for it. The environment of a child process
// is such a file, of a size the test chooses.
TEST(BaseReadWholeFile, HoldsNoMoreThanItsBoundWhileTheFileGrows) {
  std::vector<std::string> env;
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    env.push_back("V" + std::to_string(i) + "=" +
                  std::string(100'000 + i, static_cast<char>('a' + i)));
    expected += env.back() + '\0';
  }
  std::vector<char*> envp;
  for (auto& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);
  std::string args[] = {"sleep", "600"};
  char* argv[] = {args[0].data(), args[1].data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, envp.data()), 0);
  const std::string path = "/proc/" + std::to_string(child) + "/environ";
  // The spawn returns while the child's exec may still be setting it up.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto started = [&] {
    const auto first = base::read_file(path, 1);
    return first && !first->empty();
  };
  while (!started() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  struct Case {
    std::size_t bound;
    bool read;
  };
  const Case cases[] = {{expected.size(), true},
                        {expected.size() + 1, true},
                        {10 * expected.size(), true},
                        {expected.size() - 1, false}};
  for (const Case& c : cases) {
    peak_bytes = live_bytes.load();
    const std::size_t start = live_bytes;
    const auto read = base::read_whole_file(path, c.bound);
    const std::size_t held = peak_bytes - start;
    if (c.read) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_TRUE(*read == expected) << read->size() << " bytes of " << expected.size();
    } else {
      EXPECT_EQ(read.error(), "File too large (os error 27)");
    }
    // A page of rounding in the allocator, no more.
    EXPECT_LE(held, std::min(c.bound + 1, 2 * expected.size()) + 4096) << "bound " << c.bound;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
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

  // Over an existing file, whose mode stays; the status is the new file's.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  auto replaced = base::replace_file(path, "two!");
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

// What an in-place write kept, the replacement keeps: links stay links and
// the file they lead to gets the new bytes; the file's mode stays.
TEST(BaseReplaceFile, WritesThroughLinksAndKeepsTheMode) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // in `home`: name, what it leads to
    std::string target;  // the file written, below the test's folder
    mode_t mode = 0640;
    std::string home = "home";  // the folder of settings.json
    std::string via = "home";   // the folder as the writer names it
  };
  const Case cases[] = {
      {"a file of mode 0600", {}, "home/settings.json", 0600},
      {"a file of mode 0644", {}, "home/settings.json", 0644},
      {"a link", {{"settings.json", "@/dots/settings.json"}}, "dots/settings.json"},
      {"a link to a link",
       {{"settings.json", "a.json"}, {"a.json", "@/dots/settings.json"}},
       "dots/settings.json"},
      {"a relative link", {{"settings.json", "../dots/settings.json"}}, "dots/settings.json", 0600},
      // ".." is taken from where the link really is, as the system takes it.
      {"a relative link in a linked folder",
       {{"settings.json", "../dots/settings.json"}},
       "deep/dots/settings.json",
       0640,
       "deep/home",
       "linked"},
  };
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir.path / c.home);
    if (c.via != c.home) std::filesystem::create_symlink(dir.path / c.home, dir.path / c.via);
    write_file(dir.path / c.target, "old");
    ASSERT_EQ(::chmod((dir.path / c.target).c_str(), c.mode), 0);
    for (const auto& [name, to] : c.links) {
      const std::string where = to.starts_with('@') ? dir.str() + to.substr(1) : to;
      std::filesystem::create_symlink(where, dir.path / c.home / name);
    }
    const auto path = (dir.path / c.via / "settings.json").string();
    for (const char* text : {"new", "newer"}) {
      const auto written = base::replace_file(path, text);
      ASSERT_TRUE(written.ok()) << c.what << ": " << written.error();
      EXPECT_EQ(testing_support::read_file(dir.path / c.target), text) << c.what;
      EXPECT_EQ(written->st_mode & 07777, c.mode) << c.what;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir.path / c.target).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
    for (const auto& [name, to] : c.links)
      EXPECT_TRUE(std::filesystem::is_symlink(dir.path / c.home / name)) << c.what << ": " << name;
    // Nothing but the file is left beside it.
    EXPECT_EQ(entries_in((dir.path / c.target).parent_path()), 1u) << c.what;
  }
  ::umask(mask);
}

// A link that leads nowhere gets its file made, as an open would make it; a
// loop of links fails at once, never hangs, and leaves the links as they were.
TEST(BaseReplaceFile, DanglingLinksAndLoops) {
  TempDir dir;
  const auto dangling = dir.path / "settings.json";
  std::filesystem::create_symlink("real.json", dangling);
  ASSERT_TRUE(base::replace_file(dangling.string(), "made"));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(testing_support::read_file(dir.path / "real.json"), "made");

  // Into a folder that is not there: a failure, as an open would give.
  std::filesystem::create_symlink("none/x.json", dir.path / "nowhere.json");
  EXPECT_EQ(base::replace_file((dir.path / "nowhere.json").string(), "x").error(),
            "No such file or directory (os error 2)");

  const std::string loop = "Too many levels of symbolic links (os error 40)";
  std::filesystem::create_symlink("self.json", dir.path / "self.json");
  EXPECT_EQ(base::replace_file((dir.path / "self.json").string(), "x").error(), loop);
  std::filesystem::create_symlink("b.json", dir.path / "a.json");
  std::filesystem::create_symlink("a.json", dir.path / "b.json");
  EXPECT_EQ(base::replace_file((dir.path / "a.json").string(), "x").error(), loop);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "a.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "b.json"));
  // A chain of 40 links is followed, as the system follows one; 41 are too many.
  for (int i = 0; i < 41; ++i)
    std::filesystem::create_symlink("c" + std::to_string(i + 1),
                                    dir.path / ("c" + std::to_string(i)));
  EXPECT_TRUE(base::replace_file((dir.path / "c1").string(), "end").ok());
  EXPECT_EQ(testing_support::read_file(dir.path / "c41"), "end");
  EXPECT_EQ(base::replace_file((dir.path / "c0").string(), "x").error(), loop);
  // The links and the two files made: no temporary file is left.
  EXPECT_EQ(entries_in(dir.path), 48u);
}

// Only a regular file is replaced: a device, a FIFO, a socket or a folder at
// the end of the links fails and stays as it was.
TEST(BaseReplaceFile, LeavesWhatIsNoRegularFileAlone) {
  struct Case {
    const char* what;
    mode_t kind;
    bool link;
  };
  const Case cases[] = {
      {"a link to a character device", S_IFCHR, true},
      {"a link to a FIFO", S_IFIFO, true},
      {"a link to a socket", S_IFSOCK, true},
      {"a link to a folder", S_IFDIR, true},
      {"a FIFO", S_IFIFO, false},
      {"a character device", S_IFCHR, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = dir.path / "settings.json";
    const auto node = c.link ? dir.path / "node" : path;
    const testing_support::SpecialFile special(node, c.kind);
    if (c.link) std::filesystem::create_symlink(node, path);
    const auto before = testing_support::file_stamp(node);

    const std::string expected =
        c.kind == S_IFDIR ? "Is a directory (os error 21)"
        : c.link ? path.string() + " leads to " + node.string() + ", which is not a regular file"
                 : path.string() + " is not a regular file";
    for (const auto how : {base::TempFile::unnamed_if_possible, base::TempFile::named})
      EXPECT_EQ(base::replace_file(path.string(), "x", how).error(), expected) << c.what;
    EXPECT_EQ(testing_support::file_stamp(node), before) << c.what;
    EXPECT_EQ(std::filesystem::is_symlink(path), c.link) << c.what;
    EXPECT_EQ(entries_in(dir.path), c.link ? 2u : 1u) << c.what;
  }
}

// Temporary files of the file whose writer has gone are removed before the
// next write; those of writers at work, and everything else, stay.
TEST(BaseReplaceFile, RemovesTheTemporariesThatEndedWritersLeft) {
  TempDir dir;
  const std::string ended = std::to_string(testing_support::ended_process_id());
  const std::string mine = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool stays;
    bool folder = false;
    bool old = false;  // last changed long before this process started
  };
  const Case cases[] = {
      {".settings.json.tmp-" + ended + "-0", false},
      {".settings.json.tmp-" + ended + "-12", false},
      // The number of this process, but from before it started (a restart).
      {".settings.json.tmp-" + mine + "-3", false, false, true},
      // Writers at work: this process, and the first process.
      {".settings.json.tmp-" + mine + "-999999", true},
      {".settings.json.tmp-1-0", true},
      // Not temporaries of this file, or not ours.
      {".other.json.tmp-" + ended + "-0", true},
      {"settings.json.tmp-" + ended + "-0", true},
      {".settings.json.tmp-" + ended, true},
      {".settings.json.tmp-" + ended + "-", true},
      {".settings.json.tmp-" + ended + "-1x", true},
      {".settings.json.tmp--" + ended + "-0", true},
      {".settings.json.tmp-0-0", true},
      {".settings.json.tmp-" + ended + "-5", true, true},
      // Numbers no writer puts in a name: leading zeros, a sign, a count
      // beyond its 32 bits, a process id beyond its type.
      {".settings.json.tmp-0" + ended + "-0", true},
      {".settings.json.tmp-" + ended + "-00", true},
      {".settings.json.tmp-" + ended + "-007", true},
      {".settings.json.tmp-+" + ended + "-0", true},
      {".settings.json.tmp-" + ended + "-+1", true},
      {".settings.json.tmp-" + ended + "-4294967296", true},
      {".settings.json.tmp-" + ended + "-12345678901234567890123", true},
      {".settings.json.tmp-2147483648-0", true},
      {".settings.json.tmp-" + ended + "-1-2", true},
      {".settings.json.tmp-" + ended + "-4294967295", false},
  };
  for (const Case& c : cases) {
    const auto path = dir.path / c.name;
    if (c.folder) {
      std::filesystem::create_directory(path);
    } else {
      write_file(path, "part of an old write");
    }
    if (c.old) {
      const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
  }
  for (const auto how : {base::TempFile::unnamed_if_possible, base::TempFile::named}) {
    ASSERT_TRUE(base::replace_file((dir.path / "settings.json").string(), "{}", how));
    for (const Case& c : cases)
      EXPECT_EQ(std::filesystem::exists(dir.path / c.name), c.stays) << c.name;
    EXPECT_EQ(testing_support::read_file(dir.path / "settings.json"), "{}");
  }
}

pid_t start_write_loop(const std::string& path, base::TempFile how, std::size_t size) {
  std::string args[] = {VEDE_WRITE_LOOP, path, how == base::TempFile::named ? "named" : "unnamed",
                        std::to_string(size)};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// A writer killed at random moments in its writes, 50 times, then one normal
// write: the file is whole after every kill, and no temporary file stays.
TEST(BaseReplaceFile, KilledWritersLeaveNoTemporariesBehind) {
  constexpr std::size_t kSize = 256 << 10;
  const std::string contents[2] = {std::string(kSize, 'a'), std::string(kSize, 'b')};
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause_us(0, 20'000);
  for (const auto how : {base::TempFile::named, base::TempFile::unnamed_if_possible}) {
    SCOPED_TRACE(how == base::TempFile::named ? "named" : "unnamed");
    TempDir dir;
    const auto path = (dir.path / "SyncApp.lua").string();
    std::size_t killed_mid_write = 0;
    for (int round = 0; round < 50; ++round) {
      const auto before = testing_support::file_stamp(path);
      const pid_t writer = start_write_loop(path, how, kSize);
      ASSERT_GT(writer, 0);
      // Killed once it is at work: after its first write.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (testing_support::file_stamp(path) == before &&
             std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
      ::kill(writer, SIGKILL);
      ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
      const std::string text = testing_support::read_file(path);
      ASSERT_TRUE(text == contents[0] || text == contents[1]) << "a cut-off file, round " << round;
      if (entries_in(dir.path) > 1) ++killed_mid_write;
    }
    // Named temporaries show that the kills came in the middle of writes.
    if (how == base::TempFile::named) {
      EXPECT_GT(killed_mid_write, 0u);
    }
    ASSERT_TRUE(base::replace_file(path, "whole", how));
    EXPECT_EQ(testing_support::read_file(path), "whole");
    EXPECT_EQ(entries_in(dir.path), 1u);
  }
}

}  // namespace
