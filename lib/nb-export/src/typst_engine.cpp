#include "nb_export/typst_engine.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "nb_core/child_process.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "typst_fonts.hpp"
#include "nb_core/strict_json.hpp"

namespace nb_export::typst_engine {
namespace {

namespace fs = std::filesystem;
namespace cp = nb_core::child_process;

// A PDF of one note stays far below this; output beyond it is an engine fault.
constexpr size_t kMaxOutput = 256u << 20;
constexpr size_t kMaxErrorOutput = 64u << 10;
// A port nothing listens on: every download the engine tries fails at once.
constexpr const char* kClosedProxy = "http://127.0.0.1:9";

fs::path own_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// A temporary folder, removed with everything in it when dropped.
class ScratchDir {
 public:
  static std::expected<ScratchDir, std::string> make() {
    std::error_code ec;
    auto base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "nimbra-typst-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      return std::unexpected(fmt::format("creating a work folder: {}", std::strerror(errno)));
    return ScratchDir(pattern);
  }
  ScratchDir(ScratchDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ScratchDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

bool write_font_config(const fs::path& file, const fs::path& font_dir) {
  std::ofstream out(file, std::ios::binary);
  std::string dir;
  for (char c : font_dir.string())
    dir += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  out << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << dir << "</dir></fontconfig>\n";
  return static_cast<bool>(out.flush());
}

// What the compiler (Rust) and Node say when an allocation fails.
bool out_of_memory(std::string_view err) {
  for (std::string_view sign :
       {"memory allocation of", "out of memory", "Reached heap limit", "Cannot allocate memory"})
    if (err.find(sign) != std::string_view::npos) return true;
  return false;
}

// The line of the engine's error output that says what went wrong: Node's
// error line, a fatal error or a panic, else the last line but Node's version.
std::string engine_reason(std::string_view err) {
  std::string_view fallback;
  for (size_t at = 0; at < err.size();) {
    size_t nl = err.find('\n', at);
    if (nl == std::string_view::npos) nl = err.size();
    std::string_view line = nb_core::unicode::trim_white(err.substr(at, nl - at));
    at = nl + 1;
    if (line.empty()) continue;
    // "Error: …", "TypeError: …" and the like.
    const size_t colon = line.find(": ");
    const bool error_line = colon != std::string_view::npos && line.substr(0, colon).ends_with("Error");
    if (error_line || line.starts_with("FATAL ERROR") || line.find("panicked") != std::string_view::npos)
      return std::string(line);
    if (!line.starts_with("Node.js v")) fallback = line;
  }
  return std::string(fallback);
}

std::expected<Compiled, std::string> parse_answer(const std::string& out) {
  const size_t nl = out.find('\n');
  if (nl == std::string::npos) return std::unexpected(std::string("the engine gave no answer"));
  auto parsed =
      nb_core::strict_json::parse_as<nlohmann::json>(std::string_view(out).substr(0, nl), {.refuse_repeats = false});
  if (!parsed) return std::unexpected(std::string("the engine's answer is not readable"));
  const nlohmann::json& head = *parsed;
  if (!head.is_object() || !head.contains("pdfBytes") || !head["pdfBytes"].is_number_unsigned())
    return std::unexpected(std::string("the engine's answer is not readable"));
  const auto bytes = head["pdfBytes"].get<uint64_t>();
  if (bytes != out.size() - nl - 1) return std::unexpected(std::string("the engine's answer is incomplete"));
  Compiled c;
  if (head.contains("warnings") && head["warnings"].is_array())
    for (const auto& w : head["warnings"])
      if (w.is_string()) c.warnings.push_back(w.get<std::string>());
  if (head.contains("error") && head["error"].is_string()) c.error = head["error"].get<std::string>();
  if (c.error.empty()) c.pdf = out.substr(nl + 1);
  if (c.error.empty() && c.pdf.empty()) c.error = "the engine wrote no PDF";
  return c;
}

}  // namespace

std::expected<fs::path, std::string> locate_helper() {
  std::vector<fs::path> candidates;
  // Installed: <prefix>/bin/nimbra and <prefix>/lib/nimbra/typst-engine.
  if (auto exe = own_executable(); !exe.empty())
    candidates.push_back(exe.parent_path().parent_path() / "lib" / "nimbra" / "typst-engine" / "compile.mjs");
  candidates.push_back(fs::path(NIMBRA_TYPST_ENGINE_DIR) / "compile.mjs");
  // The first helper found is the one: an installed program whose packages
  // are missing must say so, not borrow the build tree's.
  for (const auto& c : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(c, ec)) continue;
    if (fs::is_directory(c.parent_path() / "node_modules", ec)) return c;
    return std::unexpected(
        fmt::format("the typesetting engine's packages are not installed in {}", c.parent_path().string()));
  }
  return std::unexpected(std::string("the typesetting engine is not installed"));
}

std::expected<Compiled, std::string> compile(std::string_view markup, const Options& options) {
  auto helper = options.helper.empty() ? locate_helper() : std::expected<fs::path, std::string>(options.helper);
  if (!helper) return std::unexpected(helper.error());
  const auto node = cp::find_on_path("node");
  if (!node) return std::unexpected(std::string("Node.js (node) is not installed"));
  auto scratch = ScratchDir::make();
  if (!scratch) return std::unexpected(scratch.error());
  const fs::path workspace = scratch->path() / "workspace";
  const fs::path home = scratch->path() / "home";
  const fs::path no_fonts = scratch->path() / "no-fonts";
  for (const auto& dir : {workspace, home, home / ".cache", no_fonts}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("creating a work folder: {}", ec.message()));
  }
  // The engine searches the system's fonts where the font configuration
  // points it, and the usual folders when it names none: it names an empty one.
  const fs::path font_config = scratch->path() / "fonts.conf";
  if (!write_font_config(font_config, no_fonts))
    return std::unexpected(fmt::format("writing {}: {}", font_config.string(), std::strerror(errno)));
  const auto fonts = typst_fonts::font_set();
  if (!fonts.missing.empty()) {
    std::string names;
    for (const auto& f : fonts.missing) names += (names.empty() ? "" : ", ") + f.string();
    nb_core::log::get("nb_export::pdf")->warn("fonts of the PDF export are not installed: {}", names);
  }

  cp::Command command;
  command.program = *node;
  command.args = {helper->string(), workspace.string()};
  for (const auto& f : fonts.files) command.args.push_back(f.string());
  command.cwd = workspace;
  command.input = std::string(markup);
  command.memory_limit = options.memory_limit;
  command.env = std::vector<std::string>{
      "HOME=" + home.string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "LANG=C.UTF-8",
      "FONTCONFIG_FILE=" + font_config.string(),
      std::string("HTTP_PROXY=") + kClosedProxy,
      std::string("HTTPS_PROXY=") + kClosedProxy,
      std::string("ALL_PROXY=") + kClosedProxy,
      std::string("http_proxy=") + kClosedProxy,
      std::string("https_proxy=") + kClosedProxy,
      std::string("all_proxy=") + kClosedProxy,
      "NO_PROXY=",
      "no_proxy=",
  };
  // In a group of its own: the time limit ends every process the engine starts.
  auto ran = cp::run_capturing(command, options.time_limit, kMaxOutput, kMaxErrorOutput);
  if (!ran) return std::unexpected("starting the typesetting engine: " + ran.error());
  const cp::Captured& ex = *ran;
  if (ex.timed_out)
    return std::unexpected(
        fmt::format("the typesetting engine took longer than {} s", options.time_limit.count() / 1000));
  if (ex.too_much) return std::unexpected(std::string("the typesetting engine wrote too much output"));
  if (!ex.exited_ok()) {
    // The page gets the gist; the log keeps what the engine said.
    nb_core::log::get("nb_export::pdf")
        ->error("typesetting engine ended with {}; its error output: {}", cp::describe_status(ex.status),
                nb_core::log::clip(ex.err, nb_core::log::kMaxRecordBytes / 2));
    if (out_of_memory(ex.err))
      return std::unexpected(
          fmt::format("the typesetting engine needed more than its {} MiB of memory", options.memory_limit >> 20));
    std::string why = engine_reason(ex.err);
    if (why.empty()) why = cp::describe_status(ex.status);
    return std::unexpected("the typesetting engine failed: " + why);
  }
  return parse_answer(ex.out);
}

}  // namespace nb_export::typst_engine
