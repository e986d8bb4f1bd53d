// The core's side of the upload key's item, on the fake shell's in-memory
// password store (the real store is tested with the GTK backend).
#include "main/keyring.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace {

TEST(KeyEntry, OpensTheProgramsItemOrWrapsTheStoresFailure) {
  shell::App& app = fake_shell::new_app();
  auto opened = vede::open_key_entry(app);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->service, "varnok-razuvada");
  EXPECT_EQ(opened->account, "upload-key");

  fake_shell::set_key_store_failures(app, {.open = "locked"});
  opened = vede::open_key_entry(app);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Could not open the system's password store: locked");
}

}  // namespace
