// The upload key's item against the real Secret Service (gnome-keyring in the
// private D-Bus session that scripts/test.sh starts).
#include "main/keyring.h"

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
vede::KeyEntry test_entry() {
  return {"varnok-razuvada-test-" + std::to_string(::getpid()), "upload-key"};
}

TEST(KeyStore, OpensTheProgramsEntry) {
  SKIP_WITHOUT_SESSION_BUS();
  auto opened = vede::open_key_entry();
  ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
  EXPECT_EQ(std::get<0>(opened).service, "varnok-razuvada");
  EXPECT_EQ(std::get<0>(opened).account, "upload-key");
}

TEST(KeyStore, StoreReadReplaceDeleteAndMissing) {
  SKIP_WITHOUT_SESSION_BUS();
  const auto entry = test_entry();
  vede::delete_key(entry);  // left over from an aborted run

  auto missing = vede::read_key(entry);
  ASSERT_EQ(missing.index(), 1u);
  EXPECT_FALSE(std::get<1>(missing).empty());
  EXPECT_TRUE(vede::delete_key(entry).has_value());

  // Key values are compared without printing them.
  const std::string first = "vvk_first value with spaces  ";
  const std::string second =
      "vvk_s\xC3\xA9"
      "cond";
  ASSERT_FALSE(vede::set_key(entry, first));
  auto read = vede::read_key(entry);
  ASSERT_EQ(read.index(), 0u) << std::get<1>(read);
  EXPECT_TRUE(std::get<0>(read) == first) << "the key read back differs from the one stored";

  ASSERT_FALSE(vede::set_key(entry, second));
  read = vede::read_key(entry);
  ASSERT_EQ(read.index(), 0u) << std::get<1>(read);
  EXPECT_TRUE(std::get<0>(read) == second) << "setting again did not replace the key";

  // Another account of the same service is a different item.
  EXPECT_EQ(vede::read_key({entry.service, "other"}).index(), 1u);

  EXPECT_FALSE(vede::delete_key(entry));
  EXPECT_EQ(vede::read_key(entry).index(), 1u);
  EXPECT_TRUE(vede::delete_key(entry).has_value());  // already gone
}

// Runs in a fresh child process, whose D-Bus connection is not made yet.
void open_with_dead_bus() {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vede-test-bus", 1);
  unsetenv("DISPLAY");
  auto opened = vede::open_key_entry();
  if (opened.index() == 1) std::fprintf(stderr, "%s\n", std::get<1>(opened).c_str());
  std::_Exit(opened.index() == 1 ? 3 : 0);
}

TEST(KeyStore, OpenFailsWithItsTextWhenNoSecretServiceAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_with_dead_bus(), testing::ExitedWithCode(3),
              "^Could not open the system's password store: .+");
}

TEST(KeyStore, FakeFailuresComeBeforeTheStore) {
  vede::set_fake_key_store_failures({.open = "locked", .set = "full"});
  auto opened = vede::open_key_entry();
  vede::set_fake_key_store_failures({.read = "r", .remove = "d"});
  auto read = vede::read_key({});
  auto removed = vede::delete_key({});
  vede::set_fake_key_store_failures({});

  ASSERT_EQ(opened.index(), 1u);
  EXPECT_EQ(std::get<1>(opened), "Could not open the system's password store: locked");
  ASSERT_EQ(read.index(), 1u);
  EXPECT_EQ(std::get<1>(read), "r");
  EXPECT_EQ(removed, "d");
}

}  // namespace
