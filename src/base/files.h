// Whole files read and written the careful way: nothing that a FIFO in a
// file's place can hang, no cut-off file after a crash or a full disk.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// "Permission denied (os error 13)": a failed system call as the user sees it.
std::string os_error_text(int err);

enum class Channel { file, socket };

// Writes all of `data`, again after a short write or EINTR. A socket is
// written with MSG_NOSIGNAL: a peer that has gone must not end the program
// with SIGPIPE. The failure text is os_error_text's.
Result<void> write_all(int fd, std::string_view data, Channel channel = Channel::file);

// The bytes of a regular file, at most `limit` of them. Opened non-blocking,
// so a FIFO or a device in the file's place cannot hold up the reader; only a
// regular file is read. The failure text is os_error_text's.
Result<std::string> read_file(const std::string& path, std::size_t limit);

// The whole of a regular file that holds at most `bound` bytes, read as
// read_file reads. A longer file fails with "File too large (os error 27)",
// before its bytes are read when its size tells, so no file makes the reader
// hold more than `bound` + 1 bytes.
Result<std::string> read_whole_file(const std::string& path, std::size_t bound);

// How replace_file makes its new file: unnamed where the file system allows
// it, so that a writer ended in the middle of a write leaves nothing behind;
// `named` always uses a named temporary file (for tests of the clean-up).
enum class TempFile { unnamed_if_possible, named };

// Writes `data` to a new file beside `path`, flushes it to the disk and
// renames it over `path`, so a reader sees the old file or the whole new one.
// What an in-place write kept stays: when `path` is a symbolic link (or a
// chain of them) the file it leads to is replaced and the links stay, and an
// existing file that may not be written is not replaced (EACCES). `mode` gives
// the new file's permission bits; without it, those of the file replaced, or
// of any new file (0666 less the umask). Gives the new file's status, taken
// after the flush; on failure `path` is as it was and no temporary file is left.
// Temporary files of `path` that earlier writers left when they were ended in
// the middle of a write (killed, crashed, powered off) are removed first.
Result<struct stat> replace_file(const std::string& path, std::string_view data,
                                 std::optional<mode_t> mode = std::nullopt,
                                 TempFile how = TempFile::unnamed_if_possible);

}  // namespace base
