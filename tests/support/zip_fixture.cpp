/*
 * Builds ZIP archives for tests in three ways: with libzip into an in-memory buffer, with the
 * info-zip command-line tools in a temporary folder, or by editing bytes by hand. The hand edits
 * break a local header, move an archive to zip64 end records, or find an entry's local header.
 * put_le, le and get_le write and read the format's little-endian fields.
 */
#include "support/zip_fixture.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "support/temp_dir.h"

namespace testing_support {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("libzip: ") + what);
}

void put_le(std::string& s, std::size_t pos, std::uint64_t v, int n) {
  // Byte i holds bits 8i to 8i+7, so le(0x1234, 2) gives the bytes 0x34, 0x12.
  for (int i = 0; i < n; ++i) s[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string le(std::uint64_t v, int n) {
  std::string s(n, '\0');
  put_le(s, 0, v, n);
  return s;
}

// Runs `command` under sh; its output with stderr, and whether it succeeded.
bool run(const std::string& command, std::string& out) {
  // stderr is merged into the pipe so that a failing command's message ends up in out.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return false;
  char buf[512];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // pclose returns the wait status, which is zero only when the shell exited with 0.
  return ::pclose(pipe) == 0;
}

std::uint64_t get_le(const std::string& s, std::size_t pos, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[pos + i]);
  return v;
}

}  // namespace

std::string build_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  check(src, "buffer");
  // keep adds a reference, so src outlives zip_close, which drops the archive's reference, and the
  // written bytes can be read back.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  check(za, "open");
  for (const auto& e : entries) {
    // With freep 0 libzip neither copies nor frees the data, which must stay alive until
    // zip_close; entries outlives that call.
    zip_source_t* data = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    check(data, "entry source");
    const zip_int64_t i = zip_file_add(za, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    check(i >= 0, "add");
    check(zip_set_file_compression(za, i, e.method, 0) == 0, "compression");
    if (e.encrypted) {
      check(zip_file_set_encryption(za, i, ZIP_EM_AES_256, "secret") == 0, "encryption");
    }
  }
  check(zip_close(za) == 0, "close");
  zip_stat_t st;
  zip_stat_init(&st);
  check(zip_source_stat(src, &st) == 0, "stat");
  std::string out(st.size, '\0');
  check(zip_source_open(src) == 0, "reopen");
  check(zip_source_read(src, out.data(), st.size) == static_cast<zip_int64_t>(st.size), "read");
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

std::string empty_zip() {
  // A lone end-of-central-directory record: the 4-byte signature followed by 18 zeroed bytes, so
  // there are no entries and no comment.
  return std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

std::string break_local_header(std::string archive, int n) {
  std::size_t pos = archive.find("PK\x03\x04");
  // n counts from zero: 0 breaks the first local header and 1 the second.
  for (int i = 0; i < n; ++i) pos = archive.find("PK\x03\x04", pos + 1);
  if (pos == std::string::npos) throw std::runtime_error("no such local header");
  // Changing the signature's third byte means a reader no longer recognizes a local header at this
  // spot.
  archive[pos + 2] = 'X';
  return archive;
}

std::string with_zip64_end(const std::string& archive) {
  const std::size_t end = archive.rfind("PK\x05\x06");
  // Reads fields of the classic end record, all little-endian: the entry count (2 bytes at +10),
  // the central directory size (+12) and its offset (+16).
  const std::uint64_t entries = static_cast<unsigned char>(archive[end + 10]) |
                                static_cast<unsigned char>(archive[end + 11]) << 8;
  std::uint64_t cd_size = 0, cd_offset = 0;
  for (int i = 3; i >= 0; --i) {
    cd_size = cd_size << 8 | static_cast<unsigned char>(archive[end + 12 + i]);
    cd_offset = cd_offset << 8 | static_cast<unsigned char>(archive[end + 16 + i]);
  }
  // The classic end record is removed and rebuilt after a zip64 end record and its locator, which
  // points to end64. The new classic record holds all-ones counts and sizes, which under the ZIP
  // format send a reader to the zip64 values.
  std::string out = archive.substr(0, end);
  const std::uint64_t end64 = out.size();
  out += std::string("PK\x06\x06", 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
         le(entries, 8) + le(entries, 8) + le(cd_size, 8) + le(cd_offset, 8);
  out += std::string("PK\x06\x07", 4) + le(0, 4) + le(end64, 8) + le(1, 4);
  out += std::string("PK\x05\x06", 4) + le(0, 4) + le(0xFFFF, 2) + le(0xFFFF, 2) +
         le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(0, 2);
  return out;
}

std::string info_zip(const std::vector<std::pair<std::string, std::string>>& files,
                     const std::string& script) {
  TempDir dir;
  for (const auto& [name, contents] : files) write_file(dir.path / name, contents);
  std::string out;
  const std::string cd = "cd '" + dir.str() + "' && ";
  // The script runs inside braces after the cd, so all its commands work in the folder, and it
  // must leave out.zip there for unzip -tq to test; out collects the output of both commands.
  if (!run(cd + "{ " + script + "; }", out)) throw std::runtime_error(script + ": " + out);
  if (!run(cd + "unzip -tq out.zip", out)) throw std::runtime_error("unzip -t: " + out);
  return read_file(dir.path / "out.zip");
}

std::size_t local_header(const std::string& archive, const std::string& name) {
  for (std::size_t pos = archive.find("PK\x03\x04"); pos != std::string::npos;
       pos = archive.find("PK\x03\x04", pos + 1)) {
    // In a local header the name length is 2 bytes at +26 and the name starts at +30. A signature
    // that turns up inside data is skipped unless both match.
    if (pos + 30 <= archive.size() && get_le(archive, pos + 26, 2) == name.size() &&
        archive.compare(pos + 30, name.size(), name) == 0)
      return pos;
  }
  throw std::runtime_error("no local header for " + name);
}

}  // namespace testing_support
