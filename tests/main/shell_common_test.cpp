/*
 * Checks two shell helpers: the context's policy header keeps the stored policy and appends a
 * script-src directive listing 'self' then each script hash in the order given, and the service
 * helpers record services and autostart arguments on the builder in call order.
 */
#include <gtest/gtest.h>

#include "shell/shell.h"

TEST(ShellCommon, PolicyHeaderAddsScriptSourcesInOrder) {
  shell::AppContext ctx;
  ctx.content_policy = "default-src 'self'";
  ctx.script_hashes = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(ctx.csp_header(), "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
}

TEST(ShellCommon, ServicesKeepTheirOrder) {
  shell::Builder b;
  shell::add_single_instance(b, nullptr);
  shell::add_autostart(b, {"--hidden"});
  shell::add_notifications(b);
  EXPECT_EQ(b.services,
            (std::vector<shell::Service>{shell::Service::SingleInstance, shell::Service::Autostart,
                                         shell::Service::Notifications}));
  EXPECT_EQ(b.autostart_args, std::vector<std::string>{"--hidden"});
}
