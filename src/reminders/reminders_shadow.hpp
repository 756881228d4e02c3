#pragma once
// The baselines of the two-way run, one file per vault in the application
// data directory: "reminders-shadow/<16 hex digits of XXH3 of the canonical
// root>.json", compact JSON, private to the user. Loading never fails (a
// missing or broken file is an empty shadow) and saving only logs its
// failures.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "nb_core/error.hpp"
#include "reminders/reminders_twoway.hpp"

namespace nimbra::reminders_shadow {

using reminders_twoway::Shadow;

// Where the shadow of the vault at `root` lives; the folder is created.
nb_core::Result<std::filesystem::path> shadow_path(const std::filesystem::path& root);

Shadow load(const std::filesystem::path& root);
void save(const std::filesystem::path& root, const Shadow& shadow);

// The file's text and its strict reading (a key twice, a missing
// `reminder_id`, a wrong type or a priority outside 0 to 255 refuse the whole
// text).
std::string shadow_text(const Shadow& shadow);
std::expected<Shadow, std::string> shadow_from_text(std::string_view text);

}  // namespace nimbra::reminders_shadow
