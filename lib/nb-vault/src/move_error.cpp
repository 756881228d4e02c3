// The error kind of moves and the two renderings of an ambiguity record.

#include <cerrno>

#include <fmt/format.h>

#include "nb_core/quote.hpp"
#include "nb_vault/move_ops.hpp"

namespace nb_vault::move_ops {
namespace {

// Each item is quoted on its own, so a comma inside a name cannot be taken for a separator. An
// empty list gives "[]".
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += nb_core::quoted(items[i]);
  }
  return out + "]";
}

std::string debug_path(const std::filesystem::path& p) { return nb_core::quoted(p.native()); }

}  // namespace

// The form stored in the manifest under "ambiguities". Keys come out in the order set here.
nlohmann::ordered_json to_json(const AmbiguousLink& a) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["linkText"] = a.link_text;
  j["candidates"] = a.candidates;
  j["chosen"] = a.chosen;
  j["appearsIn"] = a.appears_in;
  return j;
}

// The one-line form used in the strict mode message. Doubled braces in the format string print as
// single ones.
std::string debug_string(const AmbiguousLink& a) {
  return fmt::format("AmbiguousLink {{ link_text: {}, candidates: {}, chosen: {}, appears_in: {} }}",
                     nb_core::quoted(a.link_text), quoted_list(a.candidates), nb_core::quoted(a.chosen),
                     quoted_list(a.appears_in));
}

// Like the other factories below, it fills just the fields that message() reads for its kind. A
// new kind needs both a factory and a case there.
MoveError MoveError::not_found(std::filesystem::path path) {
  MoveError e(Kind::NotFound);
  e.path_ = std::move(path);
  return e;
}

MoveError MoveError::already_exists(std::filesystem::path path) {
  MoveError e(Kind::AlreadyExists);
  e.path_ = std::move(path);
  return e;
}

MoveError MoveError::invalid_path(std::string text) {
  MoveError e(Kind::InvalidPath);
  e.text_ = std::move(text);
  return e;
}

MoveError MoveError::escapes_vault(std::filesystem::path path) {
  MoveError e(Kind::EscapesVault);
  e.path_ = std::move(path);
  return e;
}

MoveError MoveError::permission(std::filesystem::path path, std::string source) {
  MoveError e(Kind::Permission);
  e.path_ = std::move(path);
  // Keeps the system's message apart from the path, as message() puts them together itself.
  e.text_ = std::move(source);
  return e;
}

// The only factory that sets ambiguity_, which message() dereferences for this kind without a
// check.
MoveError MoveError::strict_ambiguity(AmbiguousLink link) {
  MoveError e(Kind::StrictAmbiguity);
  e.ambiguity_ = std::move(link);
  return e;
}

MoveError MoveError::rolled_back(std::string reason, std::filesystem::path backup_dir) {
  MoveError e(Kind::RolledBack);
  e.text_ = std::move(reason);
  e.backup_dir_ = std::move(backup_dir);
  return e;
}

// Keeps both causes: text_ says why the move failed, second_ why undoing it failed too. The backup
// folder is then what is left to restore from by hand.
MoveError MoveError::rollback_failed(std::string original, std::string rollback_error,
                                     std::filesystem::path backup_dir) {
  MoveError e(Kind::RollbackFailed);
  e.text_ = std::move(original);
  e.second_ = std::move(rollback_error);
  e.backup_dir_ = std::move(backup_dir);
  return e;
}

// Sets inner_, which message() dereferences for this kind; its text is passed on unchanged, so any
// path has to be in it already.
MoveError MoveError::other(nb_core::Error inner) {
  MoveError e(Kind::Other);
  e.inner_ = std::move(inner);
  return e;
}

// Refused access becomes the Permission kind, so callers can tell it from other failures. Anything
// else becomes Other with the path put in front, such as "a.md: No space left on device".
MoveError MoveError::io(const std::filesystem::path& path, std::error_code ec) {
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    return permission(path, ec.message());
  return other(nb_core::Error(fmt::format("{}: {}", path.string(), ec.message())));
}

MoveError MoveError::io(const std::filesystem::path& path, const nb_core::Error& e) {
  // The same split as above, made on the errno value the error carries. An error with neither of
  // these two codes ends up as Other.
  if (e.os_error() == EACCES || e.os_error() == EPERM) return permission(path, e.message());
  return other(nb_core::Error(fmt::format("{}: {}", path.string(), e.message())));
}

// Reads only what the factory of the kind has set. The switch has no default, so compilers that
// warn about unhandled enumerators can point out a kind added later.
std::string MoveError::message() const {
  switch (kind_) {
    case Kind::NotFound:
      return fmt::format("source not found: {}", path_.string());
    case Kind::AlreadyExists:
      return fmt::format("destination already exists: {}", path_.string());
    case Kind::InvalidPath:
      return fmt::format("invalid path: {}", text_);
    case Kind::EscapesVault:
      return fmt::format("path escapes the vault: {}", path_.string());
    case Kind::Permission:
      return fmt::format("permission denied for {}: {}", path_.string(), text_);
    case Kind::StrictAmbiguity:
      return fmt::format("ambiguous wikilink in strict mode: {}", debug_string(*ambiguity_));
    case Kind::RolledBack:
      return fmt::format("operation rolled back: {} (backup at {})", text_, debug_path(backup_dir_));
    case Kind::RollbackFailed:
      return fmt::format("rollback failed: original error: {}; rollback error: {}; backup at {}", text_, second_,
                         debug_path(backup_dir_));
    case Kind::Other:
      return inner_->message();
  }
  // Each case above returns, so this line only gives the function a value on the path after the
  // switch.
  return {};
}

}  // namespace nb_vault::move_ops
