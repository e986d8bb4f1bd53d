// What the program writes into the addon's SyncApp.lua: the marker that tells
// the addon this computer is set up, and the prices table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/prices.h"

namespace wow {

// Line 1, with its line feed.
inline constexpr std::string_view kMarkerComment =
    "-- Written by varnok Vede so the addon knows the app is set up on this computer.\n";

// The whole file of a computer that is not linked.
inline constexpr std::string_view kNotLinkedText =
    "-- varnok Vede (the optional Windows app) rewrites this file to tell the addon it is set up "
    "on this computer.\n"
    "VarnokSyncApp = nil\n";
static_assert(kNotLinkedText.size() == 130);

inline constexpr std::string_view kSeenKey = "seen =";
inline constexpr std::string_view kUploadedKey = "uploaded =";
inline constexpr std::string_view kPricesKey = "VarnokPrices =";

inline constexpr std::size_t kMaxPriceEntries = 15000;
inline constexpr std::size_t kMaxHouseChars = 60;

// Line 2, with its line feed; the uploaded pair only when `uploaded` is present.
std::string marker_line(std::string_view version, std::uint64_t seen,
                        std::optional<std::uint64_t> uploaded);

// An item id text as an unsigned 32-bit number: an optional "+", then one or
// more ASCII digits (leading zeros allowed); none for anything else.
std::optional<std::uint32_t> parse_item_id(std::string_view text);

// Keeps ASCII letters, digits, "-" and space, at most kMaxHouseChars of them.
std::string filter_house(std::string_view house);

// Appends line 3, with its line feed. Entries follow the record's order; ids
// that do not read as numbers, empty lists and lists that start with 0 are
// passed over; at most kMaxPriceEntries entries of at most four numbers each
// are written.
void append_prices_line(std::string& out, const site::Prices& prices);

// What a file's marker says: whether it names `seen` at all, and the numbers
// after "seen =" and "uploaded =".
struct Marker {
  bool has_seen_key = false;
  std::optional<std::uint64_t> seen;
  std::optional<std::uint64_t> uploaded;
};
Marker read_marker(const std::string& text);

// The file with a new marker: line 1, line 2, then the old text from its
// prices table on, byte for byte (nothing when it has none).
std::string with_marker(std::string_view text, std::string_view version, std::uint64_t seen,
                        std::optional<std::uint64_t> uploaded);

// The file with a new prices table: the old text up to its table (or all of
// it), white space at its end dropped, a line feed, then line 3. None for a
// file without the marker's "seen" number: prices go only where the program
// has set the addon up.
std::optional<std::string> with_prices(const std::string& text, const site::Prices& prices);

// The most SyncApp.lua may hold: its longest prices line (kMaxPriceEntries
// entries of at most 99 bytes: a 10-digit id and four 20-digit prices) is
// under 1.5 MB, and the addon's own text is short.
inline constexpr std::size_t kMaxSyncAppBytes = 16 << 20;

// The whole file when it exists, holds at most kMaxSyncAppBytes, can be read
// and is valid UTF-8.
std::optional<std::string> read_utf8_file(const std::string& path);

// Replaces an existing regular file whole, as base::replace_file does (through
// its links, keeping its mode), so a reader never sees half a file. Never
// creates a missing file. False when it could not be done.
bool replace_existing_file(const std::string& path, std::string_view contents);

}  // namespace wow
