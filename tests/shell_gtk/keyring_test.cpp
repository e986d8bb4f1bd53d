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
  const auto error = shell::secret::open_store();
  EXPECT_FALSE(error) << *error;
}

TEST(SecretStore, StoreReadReplaceDeleteAndMissing) {
  SKIP_WITHOUT_SESSION_BUS();
  const auto item = test_item();
  shell::secret::remove(item);  // left over from an aborted run

  auto missing = shell::secret::read(item);
  ASSERT_EQ(missing.index(), 1u);
  EXPECT_FALSE(std::get<1>(missing).empty());
  EXPECT_TRUE(shell::secret::remove(item).has_value());

  // Key values are compared without printing them.
  const std::string first = "vvk_first value with spaces  ";
  const std::string second =
      "vvk_s\xC3\xA9"
      "cond";
  ASSERT_FALSE(shell::secret::set(item, first));
  auto read = shell::secret::read(item);
  ASSERT_EQ(read.index(), 0u) << std::get<1>(read);
  EXPECT_TRUE(std::get<0>(read) == first) << "the key read back differs from the one stored";

  ASSERT_FALSE(shell::secret::set(item, second));
  read = shell::secret::read(item);
  ASSERT_EQ(read.index(), 0u) << std::get<1>(read);
  EXPECT_TRUE(std::get<0>(read) == second) << "setting again did not replace the key";

  // Another account of the same service is a different item.
  EXPECT_EQ(shell::secret::read({item.service, "other"}).index(), 1u);

  EXPECT_FALSE(shell::secret::remove(item));
  EXPECT_EQ(shell::secret::read(item).index(), 1u);
  EXPECT_TRUE(shell::secret::remove(item).has_value());  // already gone
}

// Runs in a fresh child process, whose D-Bus connection is not made yet.
void open_with_dead_bus() {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vede-test-bus", 1);
  unsetenv("DISPLAY");
  auto error = shell::secret::open_store();
  if (error) std::fprintf(stderr, "open failed: %s\n", error->c_str());
  std::_Exit(error ? 3 : 0);
}

TEST(SecretStore, OpenFailsWithTheStoresTextWhenNoSecretServiceAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_with_dead_bus(), testing::ExitedWithCode(3), "^open failed: .+");
}

}  // namespace
