#include "wow/zip_directory.h"

namespace wow {
namespace {

constexpr std::string_view kEndSig{"PK\x05\x06", 4};
constexpr std::string_view kEnd64LocatorSig{"PK\x06\x07", 4};
constexpr std::string_view kEnd64Sig{"PK\x06\x06", 4};
constexpr std::string_view kCentralSig{"PK\x01\x02", 4};
constexpr std::string_view kLocalSig{"PK\x03\x04", 4};
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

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

// The local header offset from the zip64 extra field, when the classic one is
// saturated.
std::optional<std::uint64_t> zip64_offset(std::string_view extra, bool big_size, bool big_comp) {
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    const auto id = le(extra, pos, 2), len = le(extra, pos + 2, 2);
    if (pos + 4 + len > extra.size()) return std::nullopt;
    if (id == 1) {
      const std::size_t at = (big_size ? 8 : 0) + (big_comp ? 8 : 0);
      if (at + 8 > len) return std::nullopt;
      return le(extra, pos + 4 + at, 8);
    }
    pos += 4 + len;
  }
  return std::nullopt;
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
    e.local_offset = le(a, pos + 42, 4);
    if (e.local_offset == kMax32) {
      const auto off = zip64_offset(a.substr(pos + kCentralSize + name_len, extra_len),
                                    le(a, pos + 24, 4) == kMax32, le(a, pos + 20, 4) == kMax32);
      if (!off) return std::nullopt;
      e.local_offset = *off;
    }
    e.local_signature_ok = has(a, e.local_offset, 4) && a.substr(e.local_offset, 4) == kLocalSig;
    out.push_back(std::move(e));
    pos += kCentralSize + name_len + extra_len + comment_len;
  }
  return out;
}

}  // namespace wow
