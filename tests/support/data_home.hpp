#pragma once
// A temporary folder that stands in for the user's data directory: creates it,
// points XDG_DATA_HOME at it for the test's lifetime and removes it afterwards.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace nimbra::testing {

// Sets (or unsets, with nullopt) an environment variable and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TempDataHome {
 public:
  TempDataHome() : env_("XDG_DATA_HOME", dir_.path().string()) {}

  // The folder XDG_DATA_HOME points at.
  const std::filesystem::path& root() const { return dir_.path(); }
  // Where the application data directory lands inside it.
  std::filesystem::path app_dir() const { return root() / "com.harrowfen.Nimbra-Prod"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace nimbra::testing
