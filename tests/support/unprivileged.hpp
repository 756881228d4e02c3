#pragma once
// Root reads and writes every file whatever its mode, so checks of permission
// failures run as an unprivileged user in a child process when the tests run
// as root. The child must not depend on other threads of the test (only the
// calling thread survives the fork).

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace nimbra::testing {

// Runs `check` as user 65534 (after handing `tree` to it) when running as
// root, else in this process; true when it passed.
inline bool as_unprivileged(const std::filesystem::path& tree, const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  constexpr uid_t kNobody = 65534;
  for (auto& e : std::filesystem::recursive_directory_iterator(tree))
    (void)::lchown(e.path().c_str(), kNobody, kNobody);
  (void)::chown(tree.c_str(), kNobody, kNobody);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace nimbra::testing
