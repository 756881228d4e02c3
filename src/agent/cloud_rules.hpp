#pragma once
// What the vault's assistant settings ask of every request to a cloud model:
// the daily limit and whether sensitive projects are kept from it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "agent/sensitive_projects.hpp"

namespace nimbra::ki {

struct CloudRules {
  uint32_t requests_per_day = 0;  // 0: no limit
  SensitiveRule sensitive;
};

// The rules of the vault at `root`, read from its settings once per request.
// Without a vault, or when its settings cannot be read (logged), the settings'
// defaults hold: they are the stricter choice.
CloudRules cloud_rules(const std::optional<std::filesystem::path>& root);

}  // namespace nimbra::ki
