#include "metadata/broken_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "nb_core/fd.hpp"
#include "nb_core/fs.hpp"

namespace fs = std::filesystem;

namespace nimbra::broken_copy {
namespace {

// Millisecond stamps sort as text in the order they were taken.
std::string stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:%Y%m%dT%H%M%S}{:03d}Z", std::chrono::floor<std::chrono::seconds>(now), ms);
}

// The copies of `file`, oldest first.
std::vector<fs::path> copies_of(const fs::path& file) {
  const std::string prefix = file.filename().string() + ".";
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() + 7 && name.starts_with(prefix) && name.ends_with(".broken"))
      out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

nb_core::Result<fs::path> keep(const fs::path& file, std::string_view bytes) {
  const std::string base = file.filename().string() + "." + stamp();
  for (int n = 0;; ++n) {
    const fs::path copy = file.parent_path() / (n == 0 ? base + ".broken" : fmt::format("{}{}.broken", base, n));
    nb_core::Fd fd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return nb_core::fail(nb_core::os_message(errno));
    }
    if (auto w = nb_core::fs::write_all(fd.get(), bytes); !w) return nb_core::fail(std::move(w.error()));
    if (::fsync(fd.get()) != 0) return nb_core::fail(nb_core::os_message(errno));
    auto all = copies_of(file);
    for (size_t i = 0; i + kKept < all.size(); ++i) {
      std::error_code ec;
      fs::remove(all[i], ec);
    }
    return copy;
  }
}

}  // namespace nimbra::broken_copy
