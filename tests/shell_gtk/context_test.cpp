// The generated application context against the files it was made from.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <set>

#include "shell/context.h"
#include "support/temp_dir.h"

namespace {

using testing_support::read_file;

// Builds the form a hash takes inside a policy header: the SHA-256 digest of the bytes, base64
// encoded by EVP_EncodeBlock, wrapped as 'sha256-…'. The 32-byte digest encodes to 44 characters,
// so with the 8-character prefix and the closing quote the result is 53 long. EVP_EncodeBlock also
// writes a terminating NUL, which the 64-byte buffer has room for.
std::string expected_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Sizes the output to the page's recorded uncompressed length, and the decoder does not grow it.
// On success the decoder lowers size to the bytes it wrote, and resize trims to that. A failure is
// reported with the page path.
std::string decompress(const shell::PageFile& page) {
  std::string out(page.size, '\0');
  std::size_t size = out.size();
  auto result = BrotliDecoderDecompress(page.brotli_size, page.brotli, &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS) << page.path;
  out.resize(size);
  return out;
}

// The header lists the two hashes after 'self' in a fixed order: app.js, then search.js, separated
// by single spaces.
TEST(AppContext, ScriptHashesAreTheDigestsOfAppJsThenSearchJs) {
  auto ctx = shell::build_app_context();
  ASSERT_EQ(ctx.script_hashes.size(), 2u);
  EXPECT_EQ(ctx.script_hashes[0], expected_hash(read_file(VEDE_PAGES_DIR "/app.js")));
  EXPECT_EQ(ctx.script_hashes[1], expected_hash(read_file(VEDE_PAGES_DIR "/search.js")));
  // 53 = 8 for 'sha256- plus 44 base64 characters plus 1 closing quote.
  for (const auto& hash : ctx.script_hashes) EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(ctx.csp_header(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "script-src 'self' " +
                ctx.script_hashes[0] + " " + ctx.script_hashes[1]);
}

// Each stored page must decompress to exactly the bytes of its file. The paths are gathered into a
// set so the stored pages can be compared with the five expected files in any order.
TEST(AppContext, EveryStoredPageDecompressesToItsFile) {
  auto ctx = shell::build_app_context();
  std::set<std::string> paths;
  for (const auto& page : ctx.pages) {
    paths.insert(page.path);
    std::string file = read_file(std::string(VEDE_PAGES_DIR) + page.path);
    EXPECT_EQ(page.size, file.size()) << page.path;
    EXPECT_EQ(decompress(page), file) << page.path;
    // Compression may add only a little overhead. For example, a 1000-byte file must be stored in
    // fewer than 1016 bytes.
    EXPECT_LT(page.brotli_size, file.size() + 16) << page.path;
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/style.css", "/index.html", "/search.js", "/search.html",
                                          "/app.js"}));
}

TEST(AppContext, WindowIconIs32x32RgbaAndOpaque) {
  auto ctx = shell::build_app_context();
  ASSERT_EQ(ctx.window_icon.width, 32u);
  ASSERT_EQ(ctx.window_icon.height, 32u);
  ASSERT_NE(ctx.window_icon.rgba, nullptr);
  // 32 × 32 pixels × 4 bytes (R, G, B, A) = 4096.
  const std::size_t bytes = 4096;
  bool all_opaque = true;
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < bytes; i += 4) {
    all_opaque = all_opaque && ctx.window_icon.rgba[i + 3] == 255;
    const auto* p = ctx.window_icon.rgba + i;
    // Packs red, green and blue into one 0xRRGGBB value and leaves out alpha, so the colour count
    // depends on RGB only.
    colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
  }
  EXPECT_TRUE(all_opaque);
  // The corner is the near-black ground; the picture is more than one colour.
  EXPECT_EQ(colours.count(0x0a0f0d), 1u);
  EXPECT_GT(colours.size(), 10u);
}

TEST(AppContext, IdentityAndMainWindowAsConfigured) {
  auto ctx = shell::build_app_context();
  EXPECT_EQ(ctx.identity.product_name, "varnok Vede");
  EXPECT_EQ(ctx.identity.version, "0.3.0");
  EXPECT_EQ(ctx.identity.identifier, "com.varnok.razuvada");
  EXPECT_EQ(ctx.identity.package_name, "varnok-razuvada");
  EXPECT_EQ(ctx.identity.description,
            "Sends your varnok Vivure addon file to varnok.com after you play.");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  // A default-constructed spec supplies the shell's defaults, which the fields not set by the
  // configuration must keep.
  shell::WindowSpec defaults;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "varnok Vede");
  EXPECT_EQ(w.width, 980);
  EXPECT_EQ(w.height, 590);
  EXPECT_TRUE(w.centred);
  EXPECT_FALSE(w.resizable);
  // Everything else keeps the shell's defaults.
  EXPECT_EQ(w.minimisable, defaults.minimisable);
  EXPECT_EQ(w.maximisable, defaults.maximisable);
  EXPECT_EQ(w.closable, defaults.closable);
  EXPECT_EQ(w.create_at_start, defaults.create_at_start);
  EXPECT_EQ(w.visible, defaults.visible);
  EXPECT_EQ(w.focused, defaults.focused);
  EXPECT_EQ(w.decorations, defaults.decorations);
  EXPECT_EQ(w.always_on_top, defaults.always_on_top);
  EXPECT_EQ(ctx.content_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  // The length check also catches anything appended beyond the compared text, such as a trailing
  // separator or a script-src part.
  EXPECT_EQ(ctx.content_policy.size(), 74u);
}

// Runs the command through the shell with stderr merged into stdout and reads until fread returns
// 0. The status is pclose's wait status, which is nonzero when the command exited with a failure.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  status = pclose(pipe);
  return out;
}

// Four of the five pages are written, and app.js is left out. The generator is given the
// configuration, an output path and the pages folder. It must exit with a failure, name the
// missing file in full, and leave no partial output file.
TEST(AppContextGenerator, FailsClearlyWhenAPageIsMissing) {
  testing_support::TempDir pages;
  for (const char* name : {"style.css", "index.html", "search.html", "search.js"}) {
    testing_support::write_file(pages.path / name, "x");
  }
  int status = 0;
  std::string out = run(std::string(VEDE_GEN_CONTEXT) + " " VEDE_APP_DIR "/shell.json " +
                            pages.str() + "/out.cpp " + pages.str(),
                        status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("missing file " + pages.str() + "/app.js"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(pages.path / "out.cpp"));
}

}  // namespace
