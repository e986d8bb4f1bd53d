// The addon unpack over arbitrary archives: the raw bytes of one (reaching the
// zip reader and our reading of the central directory), or entries of a valid
// archive built from the input (reaching the name rules). Whatever the outcome,
// nothing may be written outside the addon folder: not beside it, not through
// the links planted in it, not into the working folder.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <variant>
#include <vector>

#include <zip.h>

#include "fuzz/check.h"
#include "support/temp_dir.h"
#include "wow/addon.h"

namespace {

namespace fs = std::filesystem;

const std::string kVictim = "not to be touched\n";

// root/game/Interface/AddOns/VarnokVivure is the addon folder; in it "dir" is
// a link to root/outside and "file" a link to root/outside/victim.
struct Sandbox {
  fs::path root;
  fs::path game, addon, outside, victim, work;
  std::set<fs::path> fixed;

  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "vede-unpack-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    root = pattern;
    game = root / "game";
    addon = game / "Interface" / "AddOns" / "VarnokVivure";
    outside = root / "outside";
    victim = outside / "victim";
    work = root / "work";
    fs::create_directories(outside);
    fs::create_directories(work);
    testing_support::write_file(victim, kVictim);
    // Relative names in the archive must not reach the working folder.
    FUZZ_CHECK(::chdir(work.c_str()) == 0);
    fixed = {game,
             game / "Interface",
             game / "Interface" / "AddOns",
             addon,
             addon / "dir",
             addon / "file",
             outside,
             victim,
             work};
  }

  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void reset() const {
    fs::remove_all(game);
    fs::create_directories(addon);
    fs::create_directory_symlink(outside, addon / "dir");
    fs::create_symlink(victim, addon / "file");
  }

  void check_nothing_escaped() const {
    const std::string inside = addon.string() + "/";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      const fs::path& p = it->path();
      if (fixed.count(p)) continue;
      FUZZ_CHECK(p.string().starts_with(inside));
      FUZZ_CHECK(it->is_regular_file() || it->is_directory());
      FUZZ_CHECK(!it->is_symlink());
    }
    FUZZ_CHECK(fs::is_symlink(addon / "dir") && fs::is_symlink(addon / "file"));
    FUZZ_CHECK(testing_support::read_file(victim) == kVictim);
  }
};

// A valid archive of the entries in the input: a length byte and a name, a
// length byte and the data, over and over; the name length's top bit asks for
// the stored method. Entries libzip will not add (an empty or repeated name)
// are left out. Empty when libzip cannot write the archive.
std::string archive_from(const std::uint8_t* data, std::size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_error_fini(&error);
  if (!out) return {};
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, nullptr);
  if (!za) {
    zip_source_free(out);
    zip_source_free(out);
    return {};
  }
  std::vector<std::string> contents;  // libzip reads them at zip_close
  contents.reserve(size);
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    n = std::min(n, size - at);
    std::string s(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return s;
  };
  while (at < size) {
    const std::uint8_t name_length = data[at++];
    const std::string name = take(name_length & 0x7f);
    contents.push_back(at < size ? take(data[at++]) : std::string());
    zip_source_t* src = zip_source_buffer(za, contents.back().data(), contents.back().size(), 0);
    if (!src) continue;
    const zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (i < 0) {
      zip_source_free(src);
      continue;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i),
                             (name_length & 0x80) ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  std::string archive;
  if (zip_close(za) != 0) {
    zip_discard(za);
  } else {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
      archive.resize(st.size);
      if (zip_source_read(out, archive.data(), st.size) != static_cast<zip_int64_t>(st.size))
        archive.clear();
      zip_source_close(out);
    }
  }
  zip_source_free(out);
  return archive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Sandbox sandbox;
  if (size == 0) return 0;
  std::string archive;
  if (data[0] & 1) {
    archive = fuzz::text_of(data + 1, size - 1);
  } else {
    archive = archive_from(data + 1, size - 1);
    if (archive.empty()) return 0;
  }
  sandbox.reset();
  const auto result = wow::unpack_addon_archive(archive, sandbox.game.string());
  FUZZ_CHECK(result ? *result >= 1 : !result.error().empty());
  sandbox.check_nothing_escaped();
  return 0;
}
