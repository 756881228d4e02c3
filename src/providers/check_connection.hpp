#pragma once
// Whether a chat with a provider could start now: its key where it needs one,
// then the cheapest request or local probe that proves it usable. Never
// streams, starts nothing and runs nothing it finds. The local engine lives
// above the providers and hands over its probe when the program starts.

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "providers/ki_error.hpp"
#include "providers/provider.hpp"

namespace nimbra::ki {

inline constexpr const char* kClaudeCodeMissing = "Claude Code ist nicht installiert";

// Asked right before a probe that a cloud service bills is sent; its refusal
// sends nothing.
using BillableGate = std::function<std::expected<void, KiError>()>;

std::expected<void, KiError> check_connection(KiProvider provider, const std::string& model,
                                              const BillableGate& billable = {});

// The local engine's probe: whether it is installed.
using LocalProbe = std::expected<void, KiError> (*)();
void set_local_probe(LocalProbe probe);

// The one-token probe bodies, keys in the order sent.
nlohmann::ordered_json anthropic_probe_body(const std::string& model);
nlohmann::ordered_json openai_probe_body(const std::string& model);

}  // namespace nimbra::ki
