// Rewrites a file with replace_file for as long as it runs, so that a test can
// kill it in the middle of a write. Arguments: the file, "named" or "unnamed",
// the size of each write in bytes. The contents are all 'a' and all 'b' in turn.
#include <cstdlib>
#include <string>

#include "base/files.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string path = argv[1];
  const auto how =
      std::string(argv[2]) == "named" ? base::TempFile::named : base::TempFile::unnamed_if_possible;
  const std::size_t size = std::strtoull(argv[3], nullptr, 10);
  const std::string contents[2] = {std::string(size, 'a'), std::string(size, 'b')};
  for (unsigned i = 0;; ++i) (void)base::replace_file(path, contents[i % 2], how);
}
