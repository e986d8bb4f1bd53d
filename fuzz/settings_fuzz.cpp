// load_settings over arbitrary file contents. Whatever it makes of a file, the
// settings it gives must survive their own round trip: written by
// settings_text and read again, they are the same settings.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/check.h"
#include "main/settings.h"
#include "main/state.h"

namespace {

// One in-memory file, reached by path like any settings file.
struct MemoryFile {
  int fd = ::memfd_create("settings.json", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void set(const std::string& contents) const {
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, contents.data(), contents.size(), 0) ==
               static_cast<ssize_t>(contents.size()));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile file;
  FUZZ_CHECK(file.fd >= 0);
  file.set(fuzz::text_of(data, size));
  const vede::Config config = vede::load_settings(file.path);

  file.set(vede::settings_text(config));
  FUZZ_CHECK(vede::load_settings(file.path) == config);
  return 0;
}
