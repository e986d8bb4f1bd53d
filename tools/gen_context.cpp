// Build-time generator of the application context: reads the shell
// configuration, the five pages and the 32x32 icon, and writes a C++ source
// that defines shell::build_app_context() with the pages Brotli-compressed,
// the script hashes and the icon decoded to RGBA.
//
// Usage: gen_context <shell.json> <output.cpp> [<page folder>]
// The page folder defaults to the configuration's "bundle.pages".
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The stored pages, in the order they are listed.
const char* const kPages[] = {"style.css", "index.html", "search.js", "search.html", "app.js"};
// Scripts whose hashes go into the policy, in this order.
const char* const kHashedScripts[] = {"app.js", "search.js"};

std::string read_bytes(const fs::path& path) {
  if (!fs::is_regular_file(path)) throw Failure("missing file " + path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw Failure("cannot read " + path.string());
  return out.str();
}

std::string script_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string brotli(const std::string& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw Failure("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string decode_icon(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    throw Failure("cannot decode " + path.string() + ": " + image.message);
  }
  if (image.width != 32 || image.height != 32) {
    png_image_free(&image);
    throw Failure(path.string() + " is not 32x32");
  }
  image.format = PNG_FORMAT_RGBA;
  std::string rgba(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    throw Failure("cannot decode " + path.string() + ": " + image.message);
  }
  return rgba;
}

// A C++ string literal; octal escapes so no following character extends them.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string byte_array(const std::string& name, const std::string& bytes) {
  std::string out = "alignas(8) const std::uint8_t " + name + "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  return out + "\n};\n";
}

const json& member(const json& obj, const char* key, json::value_t type) {
  auto it = obj.find(key);
  if (it == obj.end()) throw Failure(std::string("shell.json: missing \"") + key + "\"");
  bool ok = it->type() == type || (type == json::value_t::number_float && it->is_number());
  if (!ok) throw Failure(std::string("shell.json: \"") + key + "\" has the wrong type");
  return *it;
}

std::string text(const json& obj, const char* key) {
  return member(obj, key, json::value_t::string).get<std::string>();
}

// One WindowSpec; settings not given keep the shell's defaults.
std::string window_code(const json& w, size_t index) {
  static const std::set<std::string> texts = {"label", "page", "title"};
  static const std::set<std::string> numbers = {"width", "height"};
  static const std::set<std::string> flags = {
      "centred", "resizable", "minimisable",     "maximisable", "closable",
      "visible", "focused",   "create_at_start", "decorations", "always_on_top"};
  if (!w.is_object()) throw Failure("shell.json: every window must be an object");
  std::string v = "w" + std::to_string(index);
  std::string out = "  {\n    WindowSpec " + v + ";\n";
  for (const auto& [key, value] : w.items()) {
    const std::string& field = key;
    if (texts.count(key)) {
      out += "    " + v + "." + field + " = " + literal(text(w, key.c_str())) + ";\n";
    } else if (numbers.count(key)) {
      double n = member(w, key.c_str(), json::value_t::number_float).get<double>();
      if (!(n > 0)) throw Failure("shell.json: window " + key + " must be positive");
      out += "    " + v + "." + field + " = " + json(n).dump() + ";\n";
    } else if (flags.count(key)) {
      bool b = member(w, key.c_str(), json::value_t::boolean).get<bool>();
      out += "    " + v + "." + field + " = " + (b ? "true" : "false") + ";\n";
    } else {
      throw Failure("shell.json: unknown window setting \"" + key + "\"");
    }
  }
  return out + "    ctx.windows.push_back(std::move(" + v + "));\n  }\n";
}

std::string generate(const fs::path& config_path, fs::path pages_dir) {
  json config;
  try {
    config = json::parse(read_bytes(config_path));
  } catch (const json::exception& e) {
    throw Failure("shell.json: " + std::string(e.what()));
  }
  const fs::path base = config_path.parent_path();
  const json& identity = member(config, "identity", json::value_t::object);
  const json& bundle = member(config, "bundle", json::value_t::object);
  const json& security = member(config, "security", json::value_t::object);
  if (pages_dir.empty()) pages_dir = base / text(bundle, "pages");

  std::string policy = text(security, "contentPolicy");
  if (policy.find("script-src") != std::string::npos) {
    throw Failure("shell.json: the content policy must not carry script-src (it is added)");
  }

  fs::path icon_path;
  for (const auto& icon : member(bundle, "icons", json::value_t::array)) {
    if (!icon.is_string()) throw Failure("shell.json: icon entries must be texts");
    fs::path p = base / icon.get<std::string>();
    if (p.filename() == "32x32.png") icon_path = p;
  }
  if (icon_path.empty()) throw Failure("shell.json: the bundle icons lack 32x32.png");

  std::ostringstream head, body;
  head << "// Generated at build time by tools/gen_context.cpp. Do not edit.\n"
       << "#include <cstdint>\n\n#include \"shell/context.h\"\n\nnamespace {\n\n";
  body << "namespace shell {\n\nAppContext build_app_context() {\n  AppContext ctx;\n"
       << "  ctx.identity.product_name = " << literal(text(identity, "productName")) << ";\n"
       << "  ctx.identity.version = " << literal(text(identity, "version")) << ";\n"
       << "  ctx.identity.identifier = " << literal(text(identity, "identifier")) << ";\n"
       << "  ctx.identity.package_name = " << literal(text(identity, "packageName")) << ";\n"
       << "  ctx.identity.description = " << literal(text(identity, "description")) << ";\n";
  size_t index = 0;
  for (const auto& w : member(config, "windows", json::value_t::array)) {
    body << window_code(w, index++);
  }
  body << "  ctx.content_policy = " << literal(policy) << ";\n";
  for (const char* script : kHashedScripts) {
    body << "  ctx.script_hashes.push_back(" << literal(script_hash(read_bytes(pages_dir / script)))
         << ");\n";
  }
  index = 0;
  for (const char* page : kPages) {
    std::string bytes = read_bytes(pages_dir / page);
    std::string name = "kPage" + std::to_string(index++);
    head << byte_array(name, brotli(bytes)) << "\n";
    body << "  ctx.pages.push_back({" << literal(std::string("/") + page) << ", " << name
         << ", sizeof " << name << ", " << bytes.size() << "});\n";
  }
  head << byte_array("kIcon", decode_icon(icon_path)) << "\n}  // namespace\n\n";
  body << "  ctx.window_icon = {32, 32, kIcon};\n  return ctx;\n}\n\n}  // namespace shell\n";
  return head.str() + body.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: gen_context <shell.json> <output.cpp> [<page folder>]\n";
    return 2;
  }
  try {
    std::string code = generate(argv[1], argc == 4 ? fs::path(argv[3]) : fs::path());
    fs::path out = argv[2];
    fs::path tmp = out;
    tmp += ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f << code;
      if (!f.flush()) throw Failure("cannot write " + tmp.string());
    }
    fs::rename(tmp, out);
  } catch (const std::exception& e) {
    std::cerr << "gen_context: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
