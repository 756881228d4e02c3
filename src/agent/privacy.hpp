#pragma once
// The privacy gate of an assistant request: whether the conversation, or the
// note the user has open, must not go to a cloud provider.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/event_error.hpp"
#include "agent/sensitive_projects.hpp"
#include "app/app_state.hpp"

namespace nimbra::commands {

// True when the vault-relative `note_path` is private or cannot be checked:
// no vault open, a path that is refused (absolute, "..", hidden, leading out
// of the vault), a note that cannot be read, `ki-scan: false`, or a note of a
// sensitive project under `rule`. A note that does not exist is not blocked
// by itself. Holds the vault lock for the check.
bool note_blocks_cloud(AppState& state, std::string_view note_path, const ki::SensitiveRule& rule);

inline constexpr const char* kConversationPrivate =
    "the conversation holds text of a private note \u2014 cloud models are blocked for it";

// Why a request must not go to a cloud provider: the conversation holds text
// of a private note (`holds_private`, as the page keeps it with the chat), or
// the open note blocks it. Nothing when it may go.
// Whether the file at the absolute `path` (an attachment the user chose)
// holds private text: it really lies in the vault and is a note marked
// private, or it lies in a sensitive project under `rule`. Files outside the
// vault, and files that cannot be judged because they are gone, are not.
bool attachment_private(AppState& state, const std::filesystem::path& path, const ki::SensitiveRule& rule);

std::optional<ki::EventError> cloud_refusal(AppState& state, bool holds_private,
                                            const std::optional<std::string>& note_path, const ki::SensitiveRule& rule);

}  // namespace nimbra::commands
