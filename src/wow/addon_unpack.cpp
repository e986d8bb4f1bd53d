#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/utf8.h"
#include "wow/addon.h"
#include "wow/text.h"
#include "wow/zip_directory.h"

namespace wow {
namespace {

constexpr std::string_view kAddon = "VarnokVivure";
const std::string kNotValid = "The download was not a valid zip: ";
const std::string kNoFolder = "Could not create the addon folder: ";

std::string describe_code(int code, const zip_error_t* from = nullptr) {
  switch (code) {
    case ZIP_ER_CRC:
      return "Invalid checksum";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return "unsupported Zip archive: Password required to decrypt file";
    case ZIP_ER_COMPNOTSUPP:
      return "unsupported Zip archive: Compression method not supported";
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
    case ZIP_ER_CLOSE:
      return "i/o error";
    default:
      break;
  }
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  if (from) err.sys_err = from->sys_err;
  const std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  const bool unsupported = code == ZIP_ER_MULTIDISK || code == ZIP_ER_OPNOTSUPP;
  return (unsupported ? "unsupported Zip archive: " : "invalid Zip archive: ") + text;
}

std::string describe(const zip_error_t* err) {
  return describe_code(zip_error_code_zip(err), err);
}

struct ZipDeleter {
  void operator()(zip_t* za) const { zip_discard(za); }
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDeleter>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipDeleter>;

struct Archive {
  ZipPtr zip;
  std::vector<CentralEntry> entries;
};

base::Result<Archive> open_archive(std::string_view bytes) {
  // libzip takes an empty source for an empty archive; it is not one.
  if (bytes.empty()) return base::fail(kNotValid + describe_code(ZIP_ER_NOZIP));
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return base::fail(kNotValid + describe(&err));
  // Not ZIP_CHECKCONS: it refuses repeated names and what streaming writers
  // leave in a local header before its data descriptor, both of which unzip
  // takes. The local headers are checked below instead, entry by entry.
  Archive archive;
  archive.zip.reset(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!archive.zip) {
    // A failed open leaves the source to us.
    zip_source_free(src);
    std::string text = kNotValid + describe(&err);
    zip_error_fini(&err);
    return base::fail(std::move(text));
  }
  zip_error_fini(&err);
  // Our reading of the directory must name the same entries as libzip's.
  auto directory = read_central_directory(bytes);
  const auto count = zip_get_num_entries(archive.zip.get(), 0);
  bool same = directory && count >= 0 && directory->size() == static_cast<std::size_t>(count);
  for (std::size_t i = 0; same && i < directory->size(); ++i) {
    const char* name = zip_get_name(archive.zip.get(), i, ZIP_FL_ENC_RAW);
    std::string raw = (*directory)[i].raw_name;
    std::replace(raw.begin(), raw.end(), '\0', ' ');
    same = name && raw == name && (*directory)[i].local != LocalHeader::inconsistent;
  }
  if (!same) return base::fail(kNotValid + describe_code(ZIP_ER_INCONS));
  archive.entries = std::move(*directory);
  return archive;
}

// The components of the output path below the addon folder, or none when the
// entry is skipped. `name` is libzip's name; `raw` the name's bytes.
std::optional<std::vector<std::string_view>> output_components(std::string_view name,
                                                               std::string_view raw) {
  if (name.empty() || name.ends_with('/') || name.ends_with('\\')) return std::nullopt;
  if (raw.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.starts_with('/')) return std::nullopt;
  const auto parts = path_components(name);
  int depth = 0;
  for (const auto part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else {
      ++depth;
    }
  }
  const auto anchor = std::find(parts.begin(), parts.end(), kAddon);
  if (anchor == parts.end() || anchor + 1 == parts.end()) return std::nullopt;
  std::vector<std::string_view> out(anchor + 1, parts.end());
  for (const auto part : out) {
    if (part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
  }
  return out;
}

// Names below the addon folder are opened with O_NOFOLLOW, so a symbolic link
// there fails (ELOOP, or ENOTDIR for a folder): the user hears that the
// install leaves such links alone, not the system's word for it.
const std::string kNotFollowed =
    " is a symbolic link, and links inside the addon folder are not followed";

std::string not_opened(int dir, const std::string& name, const std::string& subject, int err) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return subject + kNotFollowed;
  return base::os_error_text(err);
}

// Opens the folder for an output file, creating what is missing. The addon
// folder itself is reached as the user arranged it; below it no symbolic link
// is followed, so an entry can only ever land inside the addon folder.
base::Result<base::Fd> open_parent(const std::string& destination,
                                   const std::vector<std::string_view>& folders) {
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return base::fail(kNoFolder + base::os_error_text(ec.value()));
  base::Fd fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return base::fail(kNoFolder + base::os_error_text(errno));
  std::string path = destination;
  for (const auto folder : folders) {
    const std::string name(folder);
    path = join_path(path, {folder});
    if (::mkdirat(fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
      return base::fail(kNoFolder + base::os_error_text(errno));
    base::Fd next(
        ::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int err = errno;
      return base::fail(kNoFolder + not_opened(fd.get(), name, base::lossy_utf8(path), err));
    }
    fd = std::move(next);
  }
  return fd;
}

// Copies the entry into the file.
base::Result<void> copy_entry(zip_file_t* file, int out) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const zip_int64_t n = zip_fread(file, buf.data(), buf.size());
    // A wrong checksum shows only here, after all the bytes were delivered.
    if (n < 0) return base::fail(describe(zip_file_get_error(file)));
    if (n == 0) return {};
    auto written = base::write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n)));
    if (!written) return written;
  }
}

// Opens entry `i` with every check that comes before the skip rules.
base::Result<void> open_entry(const Archive& archive, zip_uint64_t i, ZipFilePtr& file) {
  zip_t* za = archive.zip.get();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, i, 0, &st) != 0) return base::fail(describe(zip_get_error(za)));
  // libzip would decrypt or decode more than stored and deflate: refuse those.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return base::fail(describe_code(ZIP_ER_NOPASSWD));
  if (archive.entries[i].local == LocalHeader::missing)
    return base::fail("invalid Zip archive: Invalid local file header");
  if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
      st.comp_method != ZIP_CM_DEFLATE)
    return base::fail(describe_code(ZIP_ER_COMPNOTSUPP));
  file.reset(zip_fopen_index(za, i, 0));
  if (!file) return base::fail(describe(zip_get_error(za)));
  return {};
}

}  // namespace

base::Result<std::uint64_t> unpack_addon_archive(std::string_view bytes,
                                                 const std::string& folder) {
  auto opened = open_archive(bytes);
  if (!opened) return base::fail(opened.error());
  const Archive& archive = *opened;
  const std::string destination = join_path(folder, {"Interface", "AddOns", kAddon});

  std::uint64_t count = 0;
  for (zip_uint64_t i = 0; i < archive.entries.size(); ++i) {
    ZipFilePtr file;
    if (auto opened_entry = open_entry(archive, i, file); !opened_entry)
      return base::fail(opened_entry.error());
    const char* name = zip_get_name(archive.zip.get(), i, 0);
    if (!name) return base::fail(describe(zip_get_error(archive.zip.get())));
    const auto parts = output_components(name, archive.entries[i].raw_name);
    if (!parts) continue;

    const std::vector<std::string_view> folders(parts->begin(), parts->end() - 1);
    auto parent = open_parent(destination, folders);
    if (!parent) return base::fail(parent.error());
    const base::Fd& dir = *parent;
    const std::string file_name(parts->back());
    // O_NOFOLLOW: a link in the file's place is refused, never written through;
    // O_NONBLOCK: a pipe in its place cannot hang the job.
    const base::Fd out(::openat(dir.get(), file_name.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                0666));
    if (!out) {
      const int e = errno;
      std::string path = destination;
      for (const auto part : *parts) path = join_path(path, {part});
      return base::fail("Could not write " + base::lossy_utf8(path) + ": " +
                        not_opened(dir.get(), file_name, "it", e));
    }
    if (auto copied = copy_entry(file.get(), out.get()); !copied) return base::fail(copied.error());
    ++count;
  }
  if (count == 0) return base::fail("The download did not contain the addon.");
  return count;
}

}  // namespace wow
