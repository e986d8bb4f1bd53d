#include "wow/zip_directory.h"

#include <initializer_list>

namespace wow {
namespace {

constexpr std::string_view kEndSig{"PK\x05\x06", 4};
constexpr std::string_view kEnd64LocatorSig{"PK\x06\x07", 4};
constexpr std::string_view kEnd64Sig{"PK\x06\x06", 4};
constexpr std::string_view kCentralSig{"PK\x01\x02", 4};
constexpr std::string_view kLocalSig{"PK\x03\x04", 4};
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint64_t kDataDescriptor = 1 << 3;

// Little-endian field of `n` bytes at `pos`; the caller checks the bounds.
std::uint64_t le(std::string_view s, std::size_t pos, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[pos + i]);
  return v;
}

bool has(std::string_view s, std::uint64_t pos, std::uint64_t len) {
  return pos <= s.size() && len <= s.size() - pos;
}

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t entries = 0;
};

// The end record nearest the end whose comment fits; its zip64 form when the
// classic fields are saturated.
std::optional<Directory> find_directory(std::string_view a) {
  if (a.size() < kEndSize) return std::nullopt;
  const std::size_t lowest = a.size() - kEndSize > 0xFFFF ? a.size() - kEndSize - 0xFFFF : 0;
  for (std::size_t pos = a.size() - kEndSize + 1; pos-- > lowest;) {
    if (a.substr(pos, 4) != kEndSig) continue;
    if (pos + kEndSize + le(a, pos + 20, 2) > a.size()) continue;
    Directory d{le(a, pos + 16, 4), le(a, pos + 10, 2)};
    if (d.offset != kMax32 && d.entries != 0xFFFF) return d;
    if (pos < 20 || a.substr(pos - 20, 4) != kEnd64LocatorSig) return std::nullopt;
    const std::uint64_t end64 = le(a, pos - 12, 8);
    if (!has(a, end64, 56) || a.substr(end64, 4) != kEnd64Sig) return std::nullopt;
    return Directory{le(a, end64 + 48, 8), le(a, end64 + 32, 8)};
  }
  return std::nullopt;
}

// Replaces the saturated ones of `fields` by the values of the zip64 extra
// field, which keeps them in this order. In a local header the field holds
// both sizes whenever it is there, saturated or not. False when a value is
// missing.
bool widen(std::string_view extra, std::initializer_list<std::uint64_t*> fields, bool local) {
  bool saturated = false;
  for (auto* f : fields) saturated = saturated || *f == kMax32;
  if (!saturated) return true;
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    const auto id = le(extra, pos, 2), len = le(extra, pos + 2, 2);
    if (pos + 4 + len > extra.size()) return false;
    if (id == 1) {
      std::size_t at = pos + 4;
      for (auto* f : fields) {
        if (*f != kMax32 && !local) continue;
        if (at + 8 > pos + 4 + len) return false;
        if (*f == kMax32) *f = le(extra, at, 8);
        at += 8;
      }
      return true;
    }
    pos += 4 + len;
  }
  return false;
}

struct Sizes {
  std::uint64_t crc = 0, compressed = 0, size = 0;
};

// Checks the local header at `e.local_offset` against the directory's record
// of the entry. Only what decides the bytes read is compared: the name, the
// method, and the checksum and sizes unless a data descriptor carries them
// (a streaming writer leaves them zero or fills in some of them). The
// entry's data must end before the directory starts.
LocalHeader check_local(std::string_view a, const CentralEntry& e, std::uint64_t method,
                        const Sizes& central, std::uint64_t directory) {
  const std::uint64_t at = e.local_offset;
  if (!has(a, at, 4) || a.substr(at, 4) != kLocalSig) return LocalHeader::missing;
  if (!has(a, at, kLocalSize)) return LocalHeader::inconsistent;
  const auto name_len = le(a, at + 26, 2), extra_len = le(a, at + 28, 2);
  const std::uint64_t data = at + kLocalSize + name_len + extra_len;
  if (data > directory || central.compressed > directory - data) return LocalHeader::inconsistent;
  if (a.substr(at + kLocalSize, name_len) != e.raw_name || le(a, at + 8, 2) != method)
    return LocalHeader::inconsistent;
  if (le(a, at + 6, 2) & kDataDescriptor) return LocalHeader::ok;
  Sizes local{le(a, at + 14, 4), le(a, at + 18, 4), le(a, at + 22, 4)};
  if (!widen(a.substr(at + kLocalSize + name_len, extra_len), {&local.size, &local.compressed},
             true))
    return LocalHeader::inconsistent;
  const bool same = local.crc == central.crc && local.compressed == central.compressed &&
                    local.size == central.size;
  return same ? LocalHeader::ok : LocalHeader::inconsistent;
}

}  // namespace

std::optional<std::vector<CentralEntry>> read_central_directory(std::string_view a) {
  const auto dir = find_directory(a);
  if (!dir) return std::nullopt;
  std::vector<CentralEntry> out;
  std::uint64_t pos = dir->offset;
  // Each entry takes at least 46 bytes, which bounds the count by the size.
  if (dir->entries > a.size() / kCentralSize) return std::nullopt;
  for (std::uint64_t i = 0; i < dir->entries; ++i) {
    if (!has(a, pos, kCentralSize) || a.substr(pos, 4) != kCentralSig) return std::nullopt;
    const auto name_len = le(a, pos + 28, 2), extra_len = le(a, pos + 30, 2),
               comment_len = le(a, pos + 32, 2);
    if (!has(a, pos + kCentralSize, name_len + extra_len + comment_len)) return std::nullopt;
    CentralEntry e;
    e.raw_name = std::string(a.substr(pos + kCentralSize, name_len));
    Sizes sizes{le(a, pos + 16, 4), le(a, pos + 20, 4), le(a, pos + 24, 4)};
    e.local_offset = le(a, pos + 42, 4);
    if (!widen(a.substr(pos + kCentralSize + name_len, extra_len),
               {&sizes.size, &sizes.compressed, &e.local_offset}, false))
      return std::nullopt;
    e.local = check_local(a, e, le(a, pos + 10, 2), sizes, dir->offset);
    out.push_back(std::move(e));
    pos += kCentralSize + name_len + extra_len + comment_len;
  }
  return out;
}

}  // namespace wow
