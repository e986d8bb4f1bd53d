// The fixed description of the application handed to the shell at start-up:
// identity, windows, content security policy, stored pages and window icon.
// The tables come from a generator run at build time (tools/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace shell {

struct WindowSpec {
  std::string label = "main";
  std::string page = "index.html";
  std::string title;  // empty: the shell's own title
  double width = 800;
  double height = 600;
  bool centred = false;
  bool resizable = true;
  bool minimisable = true;
  bool maximisable = true;
  bool closable = true;
  bool create_at_start = true;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool always_on_top = false;
};

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
};

struct PageFile {
  const char* path;            // "/index.html"
  const std::uint8_t* brotli;  // compressed contents
  std::size_t brotli_size;
  std::size_t size;  // size once decompressed
};

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes, rows from the top
};

struct AppContext {
  AppIdentity identity;
  std::vector<WindowSpec> windows;
  std::string content_policy;              // without its script-src directive
  std::vector<std::string> script_hashes;  // "'sha256-...'" of app.js, then search.js
  std::vector<PageFile> pages;
  WindowIcon window_icon;
  // The full Content-Security-Policy header sent with every HTML page.
  std::string csp_header() const;
};

// Assembles the generated tables; reads no file and cannot fail.
AppContext build_app_context();

}  // namespace shell
