#pragma once
// The assistant's spelling word list: the words the user accepted as
// correct, in the order they were added, kept in `.nimbra/ki-dictionary.json`
// under the vault root as {"words": [...]}, pretty-printed with two blanks
// and no final line break.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::commands {

// The word list's place in every vault, whatever its layout settings say.
const std::filesystem::path& ki_dictionary_path();

// The string elements of the file's "words" array, in file order, taken as
// they are. Never fails: a missing, unreadable, oversized, non-UTF-8 or
// malformed file, or one without a "words" array, is an empty list.
std::vector<std::string> read_ki_dictionary(const nb_core::VaultDir& vault, const std::filesystem::path& path);

// Writes `words` as the whole file, through a temporary sibling renamed over
// it (its folder made when missing). The error is the system's text; the
// previous file stays when anything fails.
nb_core::Status write_ki_dictionary(const nb_core::VaultDir& vault, const std::filesystem::path& path,
                                    const std::vector<std::string>& words);

// Adds `word`, trimmed of blank characters, unless it is empty or the list
// already holds it (ASCII letters compared without case, everything else
// exactly); only an added word writes the file. A word with a line break or
// a NUL, or longer than 100 characters, is refused. A file that is no word
// list is first kept aside (`broken_copy::keep`, "<name>.<stamp>.broken"),
// and one that cannot be read is not replaced at all: the error says so.
nb_core::Status add_ki_dictionary_word(const nb_core::VaultDir& vault, std::string_view word);

}  // namespace nimbra::commands
