// Whole files read and written the careful way: nothing that a FIFO in a
// file's place can hang, no cut-off file after a crash or a full disk. And
// the home folder, under which the user's files lie.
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
// before its bytes are read when its size tells.
Result<std::string> read_whole_file(const std::string& path, std::size_t bound);

// Neither reader ever holds more than one buffer of at most `limit` (for
// read_whole_file, `bound` + 1) bytes, also for a file that grows while it is
// read: such a file is read again from its start into a larger buffer.

// How replace_file makes its new file: unnamed where the file system allows
// it, so that a writer ended in the middle of a write leaves nothing behind;
// `named` always uses a named temporary file (for tests of the clean-up).
enum class TempFile { unnamed_if_possible, named };

// Writes `data` to a new file beside `path`, flushes it to the disk and
// renames it over `path`, so a reader sees the old file or the whole new one.
// When `path` is a symbolic link (or a chain of them) the file it leads to is
// replaced and the links stay; a dangling link gets its file made. Only a
// regular file is replaced, or one created where nothing is: anything else at
// the end of the links (a device, a FIFO, a socket, a folder) fails and stays
// as it is. An existing file that may not be written is not replaced (EACCES).
// The new file gets the replaced file's permission bits, or those of any new
// file (0666 less the umask). It is a new file all the same: other hard links
// keep the old bytes, its owner is the writer and its group the one any new
// file there gets, and extended attributes (ACLs among them) are not carried
// over. Gives the new file's status, taken after the flush; on failure `path`
// is as it was and no temporary file is left.
// Temporary files of `path` that earlier writers left when they were ended in
// the middle of a write (killed, crashed, powered off) are removed first.
Result<struct stat> replace_file(const std::string& path, std::string_view data,
                                 TempFile how = TempFile::unnamed_if_possible);

// The user's home folder: $HOME when it is an absolute path, else the home
// that the password database gives the real user (a session started without
// HOME still has one). None when neither is an absolute path.
std::optional<std::string> home_folder();

}  // namespace base
