// The GTK backend's password store against the real Secret Service
// (gnome-keyring in the private D-Bus session that scripts/test.sh starts).
#include "shell/gtk/keyring.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address;
}

#define SKIP_WITHOUT_SESSION_BUS()                                                     \
  if (!session_bus_present())                                                          \
  GTEST_SKIP() << "no D-Bus session bus: run scripts/test.sh, which starts a private " \
                  "session with an unlocked gnome-keyring"

// Not the program's own item, so a run on a desktop never touches a real key.
shell::KeyItem test_item() {
  return {"varnok-razuvada-test-" + std::to_string(::getpid()), "upload-key"};
}

TEST(SecretStore, Opens) {
  SKIP_WITHOUT_SESSION_BUS();
  const auto opened = shell::secret::open_store();
  EXPECT_TRUE(opened) << opened.error();
}

TEST(SecretStore, StoreReadReplaceDeleteAndMissing) {
  SKIP_WITHOUT_SESSION_BUS();
  const auto item = test_item();
  shell::secret::remove(item);  // left over from an aborted run

  auto missing = shell::secret::read(item);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(shell::secret::remove(item));

  // Key values are compared without printing them.
  const std::string first = "vvk_first value with spaces  ";
  const std::string second =
      "vvk_s\xC3\xA9"
      "cond";
  ASSERT_TRUE(shell::secret::set(item, first));
  auto read = shell::secret::read(item);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(*read == first) << "the key read back differs from the one stored";

  ASSERT_TRUE(shell::secret::set(item, second));
  read = shell::secret::read(item);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(*read == second) << "setting again did not replace the key";

  // Another account of the same service is a different item.
  EXPECT_FALSE(shell::secret::read({item.service, "other"}));

  EXPECT_TRUE(shell::secret::remove(item));
  EXPECT_FALSE(shell::secret::read(item));
  EXPECT_FALSE(shell::secret::remove(item));  // already gone
}

// Runs in a fresh child process, whose D-Bus connection is not made yet.
void open_with_dead_bus() {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vede-test-bus", 1);
  unsetenv("DISPLAY");
  auto opened = shell::secret::open_store();
  if (!opened) std::fprintf(stderr, "open failed: %s\n", opened.error().c_str());
  std::_Exit(opened ? 0 : 3);
}

TEST(SecretStore, OpenFailsWithTheStoresTextWhenNoSecretServiceAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_with_dead_bus(), testing::ExitedWithCode(3), "^open failed: .+");
}

}  // namespace
