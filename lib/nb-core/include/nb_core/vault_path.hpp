#pragma once
// What a place in the vault is, from its path alone: a note's name, a path
// below a folder, the program's own folder. Pure tests of text; nothing here
// touches the disk or follows a link.

#include <filesystem>
#include <string_view>

namespace nb_core::vault_path {

// The program's own folder at the vault root (settings, templates, backups).
inline constexpr std::string_view kMetaFolder = ".nimbra";

// Whether the file name `name` is a Markdown name: the extension after the
// last '.' is "md" in any ASCII case and something stands before that dot
// ("a.MD" is one; ".md", "a.markdown" and "md" are none).
bool is_markdown_name(std::string_view name);

// Whether the '/'-separated `path` is `dir` or lies below it, compared part by
// part ("a/bc" is not below "a/b"). Trailing '/' of `dir` do not count; an
// empty `dir` is the root, which holds every path.
bool is_under(std::string_view path, std::string_view dir);
// The same for paths made of components; empty and "." components of either
// do not count ("/v/a" is below "/v/" and "/v/./").
bool is_under(const std::filesystem::path& path, const std::filesystem::path& dir);

// Whether the vault-relative `rel` names the meta folder or something in it,
// as written: its first component, once "." and ".." are resolved lexically,
// is the meta folder (".nimbra/x" and "./.nimbra" are in it, ".nimbrax" and
// "a/.nimbra" are not). Links are the caller's to follow.
bool in_meta_folder(const std::filesystem::path& rel);

}  // namespace nb_core::vault_path
