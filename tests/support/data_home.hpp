#pragma once
// A temporary folder that stands in for the user's data directory: creates it,
// points XDG_DATA_HOME at it for the test's lifetime and removes it afterwards.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace nimbra::testing {

// Sets (or unsets, with nullopt) an environment variable and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TempDataHome {
 public:
  TempDataHome() : root_(make()), env_("XDG_DATA_HOME", root_.string()) {}
  ~TempDataHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempDataHome(const TempDataHome&) = delete;
  TempDataHome& operator=(const TempDataHome&) = delete;

  // The folder XDG_DATA_HOME points at.
  const std::filesystem::path& root() const { return root_; }
  // Where the application data directory lands inside it.
  std::filesystem::path app_dir() const { return root_ / "com.harrowfen.Nimbra-Prod"; }

 private:
  static std::filesystem::path make() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nimbra-data-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
  }
  std::filesystem::path root_;
  ScopedEnv env_;
};

}  // namespace nimbra::testing
